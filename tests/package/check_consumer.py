#!/usr/bin/env python3
"""The installed package as a launcher project uses it.

Installs this build tree (cmake --install) and moves the install elsewhere,
so that nothing of the checkout, the build tree or the install's first place
can serve it; no installed CMake file or header may name any of them. Then,
against the moved prefix alone (for Windows: its own toolchain file and
Tarvik_DIR, nothing else), either

  --headers DIR   configures and builds that project (tests/package/headers),
                  which compiles every installed header on its own, or

  --consumer DIR  configures and builds tests/consumer, starts a store
                  endpoint on 127.0.0.1 and runs the consumer (under the
                  build's emulator, Wine, for Windows). Then checks: the log
                  file has the consumer's lines, its protected value is
                  sealed (never in the clear; opened again with the
                  development secret key when an opener and the vectors are
                  given), its hand-over of an empty download was refused by
                  the download check, its update check without a key was
                  refused (when the package has the update client), and
                  when the package has error reporting the store received
                  exactly the consumer's event; when it has none, that
                  nothing was sent.
"""
import argparse
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import threading

SECRET = "hunter2-consumer-secret"
KEY = "0123456789abcdef0123456789abcdef"
STORE_PATH = "/api/0000001/store/"
EVENT_TEXT = "consumer: an event through the installed package"


def fail(message, output=""):
    if output:
        sys.stdout.write(output if output.endswith("\n") else output + "\n")
    print(f"FAILED: {message}")
    sys.exit(1)


def run(command, what, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, errors="replace", timeout=600, **kwargs)
    if result.returncode != 0:
        fail(f"{what} exited with {result.returncode}: {' '.join(command)}", result.stdout)
    return result.stdout


class Store(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive and "100 Continue", as libcurl expects
    requests = []
    lock = threading.Lock()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        with Store.lock:
            Store.requests.append((self.path, dict(self.headers.items()), body))
        reply = b'{"id":"fc6d8c0c43fc4630ad850ee518f1b9d0"}'
        self.send_response(200 if self.path == STORE_PATH else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def installed_targets(prefix):
    targets = set()
    config_dir = None
    for root, _, files in os.walk(prefix):
        if "TarvikTargets.cmake" in files:
            config_dir = root
            with open(os.path.join(root, "TarvikTargets.cmake")) as f:
                targets.update(re.findall(r"add_library\(tarvik::(\w+) ", f.read()))
    return config_dir, targets


def development_secret_key(vectors, public_key, context):
    with open(vectors) as f:
        for seal in json.load(f)["seals"]:
            if seal["recipient_pk"] == public_key.lower() and seal["context"] == context:
                return seal["recipient_sk"]
    return None


# Installed text files that may hold paths: the CMake package files and the
# headers.
TEXT_SUFFIXES = (".cmake", ".h", ".hpp", ".pc")


def leaked_paths(prefix, forbidden):
    """Installed text files naming a path of the build machine, as "file: path"."""
    found = []
    for root, _, files in os.walk(prefix):
        for name in files:
            if not name.endswith(TEXT_SUFFIXES):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for folder in forbidden:
                # The folder as a whole path, not the tail of another one.
                if re.search(r"(?<![\w./-])" + re.escape(folder) + r"(?![\w.-])", text):
                    found.append(f"{os.path.relpath(path, prefix)}: {folder}")
    return found


def configure_against(args, source, build, prefix, config_dir, dependency_prefixes):
    """The configure command of a project that uses the package at prefix."""
    command = [args.cmake, "-S", source, "-B", build, "-G", args.generator,
               "-DCMAKE_BUILD_TYPE=Release", f"-DCMAKE_CXX_FLAGS={args.cxx_flags}",
               f"-DTarvik_DIR={config_dir}"]
    if args.toolchain:
        # The package's own toolchain file and nothing else of this build.
        toolchain = os.path.join(config_dir, os.path.basename(args.toolchain))
        if not os.path.isfile(toolchain):
            fail(f"the package has no toolchain file {os.path.relpath(toolchain, prefix)}")
        command.append(f"-DCMAKE_TOOLCHAIN_FILE={toolchain}")
    elif dependency_prefixes:
        command.append("-DCMAKE_PREFIX_PATH=" + ";".join(dependency_prefixes))
    return command


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True, help="the checkout the build is of")
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--consumer", help="the consumer project's folder")
    mode.add_argument("--headers", help="the folder of the project compiling each header")
    parser.add_argument("--work", required=True, help="scratch folder, emptied first")
    parser.add_argument("--generator", required=True)
    parser.add_argument("--build-number", required=True)
    parser.add_argument("--expect", required=True, help="package names this build exports, comma-separated")
    parser.add_argument("--toolchain", help="cross-build the consumer with this file")
    parser.add_argument("--emulator", help="runs the cross-built consumer")
    parser.add_argument("--dependency-prefix", default="",
                        help="where the build found its dependencies, comma-separated (a "
                             "native build is given them; the Windows package carries its own)")
    parser.add_argument("--cxx-flags", default="", help="the build's sanitizer flags")
    parser.add_argument("--seal-open", help="the opener of protected values")
    parser.add_argument("--vectors", help="the shared seal vectors holding the secret key")
    parser.add_argument("--public-key")
    parser.add_argument("--context")
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    staging = os.path.join(work, "staging")
    prefix = os.path.join(work, "prefix")
    project_build = os.path.join(work, "build")
    os.makedirs(work)

    run([args.cmake, "--install", args.build_dir, "--prefix", staging], "cmake --install")
    shutil.copytree(staging, prefix, symlinks=True)
    shutil.rmtree(staging)
    dependency_prefixes = list(filter(None, args.dependency_prefix.split(",")))
    forbidden = [os.path.abspath(p) for p in
                 [args.source_dir, args.build_dir, staging] + dependency_prefixes]
    leaks = leaked_paths(prefix, forbidden)
    if leaks:
        fail("installed files name paths of this machine:\n  " + "\n  ".join(leaks))
    config_dir, targets = installed_targets(prefix)
    if not config_dir:
        fail(f"no TarvikTargets.cmake under {prefix}")
    expected = set(filter(None, args.expect.split(",")))
    if not expected <= targets:
        fail(f"the package lacks tarvik::{', tarvik::'.join(sorted(expected - targets))} "
             f"(has {', '.join(sorted(targets))})")
    reports = {"errors", "net"} <= expected
    # The Windows package carries its curl and JsonCpp: it is given nothing
    # of where the build found them.
    native_dependencies = [] if args.toolchain else dependency_prefixes

    if args.headers:
        output = run(configure_against(args, args.headers, project_build, prefix, config_dir,
                                       native_dependencies), "configuring the header check")
        run([args.cmake, "--build", project_build], "compiling each installed header")
        counted = re.search(r"(\d+) installed headers", output)
        print(f"every installed header compiles on its own ({counted.group(1) if counted else '?'})")
        return

    consumer_build = project_build
    run(configure_against(args, args.consumer, consumer_build, prefix, config_dir,
                          native_dependencies), "configuring the consumer")
    run([args.cmake, "--build", consumer_build], "building the consumer")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Store)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    store_url = f"http://127.0.0.1:{server.server_address[1]}{STORE_PATH}"
    program = os.path.join(consumer_build, "consumer.exe" if args.toolchain else "consumer")
    command = ([args.emulator] if args.emulator else []) + [program, "consumer.log", SECRET,
                                                            store_url, KEY]
    try:
        output = run(command, "the consumer", cwd=work)
    finally:
        server.shutdown()
    print(output, end="")

    with open(os.path.join(work, "consumer.log"), encoding="utf-8", errors="replace") as f:
        log = f.read()
    lines = log.splitlines()
    line_re = re.compile(r"^\[(\w+): [0-9-]+ [0-9:.]+: ([\w.]+)\((\d+)\)\] (.*)$")
    parsed = [m.groups() for m in map(line_re.match, lines) if m]
    if len(parsed) != len(lines):
        fail("a log line does not have the log's layout", log)
    texts = [p[3] for p in parsed if p[1] == "consumer.cpp"]
    if len(texts) != 2 or texts[0] != f"consumer: build {args.build_number}":
        fail("the consumer's own lines are not in the log", log)
    if SECRET in log:
        fail("the protected value is in the log in the clear", log)
    # "[DATA]" + hex(32-byte packet) + hex(secretbox: text + 36 bytes).
    sealed_text = f"consumer: secret {SECRET}"
    if not re.fullmatch(r"\[DATA\][0-9a-f]{%d}" % (2 * (32 + len(sealed_text) + 36)), texts[1]):
        fail("the protected line is not sealed", log)
    said = dict(line.split(": ", 2)[1:] for line in output.splitlines()
                if line.startswith("consumer: ") and line.count(": ") >= 2)
    if said.get("download check") != "is empty" or " is empty" not in said.get("hand-over", ""):
        fail("the consumer's empty download was not refused as empty", output)
    if "update_client" in expected and not said.get("update check", "").startswith("refused"):
        fail("the consumer's update check without a key was not refused", output)

    if args.seal_open and args.vectors:
        secret_key = development_secret_key(args.vectors, args.public_key, args.context)
        if secret_key:
            key_file = os.path.join(work, "secret.key")
            with open(os.open(key_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
                f.write(secret_key + "\n")
            opened = subprocess.run([args.seal_open, key_file], input=log, text=True,
                                    stdout=subprocess.PIPE, timeout=60).stdout
            if f"[OPENED]{sealed_text}" not in opened:
                fail("the protected value does not open with the development key", opened)
        else:
            print("the build's log-data key is not a development key: not opened")

    posts = list(Store.requests)
    if reports:
        if "consumer: event delivered" not in output:
            fail("the consumer did not see its event delivered", output)
        if len(posts) != 1:
            fail(f"the store received {len(posts)} requests, not the one event")
        path, headers, body = posts[0]
        auth = next((v for k, v in headers.items() if k.lower() == "x-sentry-auth"), "")
        event = json.loads(body)
        if path != STORE_PATH or f"sentry_key={KEY}" not in auth:
            fail(f"the event went to {path} with X-Sentry-Auth \"{auth}\"")
        culprit = event.get("culprit", "")
        if (not culprit.startswith("post_event.cpp(") or event.get("message") !=
                f"{culprit} {EVENT_TEXT}" or event.get("release") != args.build_number):
            fail("the event is not the consumer's", body)
        if SECRET in body:
            fail("the protected value reached the event in the clear", body)
        print(f"event received by the store: {event['event_id']}")
    else:
        if "consumer: error reporting absent" not in output:
            fail("the consumer was built with error reporting the package lacks", output)
        if posts:
            fail(f"the store received {len(posts)} requests from a package without reporting")
    print("the installed package works: " + ", ".join(f"tarvik::{t}" for t in sorted(expected)))


if __name__ == "__main__":
    main()
