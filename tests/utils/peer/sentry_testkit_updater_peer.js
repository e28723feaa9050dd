'use strict';
// The updater's own error report against a Sentry receiver nobody here
// wrote: sentry-testkit's local server stands for the service, and
// TARVIK_ERROR_REPORT_URL points the updater (a build that reports errors)
// at its store endpoint. The run is refused its download, which makes one
// "Update failed!" event; what the testkit parsed out of it must be that
// event, its history, and no home folder.
//
//   node sentry_testkit_updater_peer.js UPDATER CURRENT DOWNLOAD RELEASE
//
// HOME (the player's home, which holds CURRENT and DOWNLOAD) comes from the
// environment. Exits 0 when the event checks out.

const assert = require('node:assert/strict');
const http = require('node:http');
const { execFile } = require('node:child_process');
const createTestkit = require('sentry-testkit');

const key = '0123456789abcdef0123456789abcdef';
const project = '7';

// The testkit's server listens on every interface at a free port; keep it
// on loopback.
const listen = http.Server.prototype.listen;
http.Server.prototype.listen = function (...args) {
    if (args.length === 1 && typeof args[0] === 'function')
        return listen.call(this, 0, '127.0.0.1', args[0]);
    return listen.apply(this, args);
};

function run(program, args, env) {
    return new Promise((resolve) => {
        execFile(program, args, { env, timeout: 120000 }, (error, stdout, stderr) => {
            const code = error ? (typeof error.code === 'number' ? error.code : -1) : 0;
            resolve({ code, stdout, stderr });
        });
    });
}

async function main() {
    const [updater, current, download, release] = process.argv.slice(2);
    if (!release) {
        console.error('usage: node sentry_testkit_updater_peer.js UPDATER CURRENT DOWNLOAD RELEASE');
        process.exit(2);
    }
    const home = process.env.HOME;
    assert.ok(home && current.startsWith(home + '/'), 'the launcher lies in HOME');

    const { testkit, localServer } = createTestkit();
    await localServer.start(`http://${key}@127.0.0.1/${project}`);
    try {
        const port = new URL(localServer.getDsn()).port;
        const env = {
            ...process.env,
            TARVIK_ERROR_REPORT_URL: `http://127.0.0.1:${port}/api/${project}/store/`,
        };
        const { code, stdout, stderr } = await run(updater, [current, download, '--foo'], env);
        const context = `${stdout}${stderr}`;
        // The old launcher is started again: the relaunch path.
        assert.equal(code, 0, `the updater's exit code, ${context}`);

        const reports = testkit.reports();
        assert.equal(reports.length, 1, `events the testkit parsed, ${context}`);
        const report = reports[0];
        const event = report.originalReport;
        assert.match(event.event_id, /^[0-9a-f]{12}4[0-9a-f]{19}$/);
        assert.match(report.message, /^NativeUpdaterWin32\.cpp\(\d+\) Update failed!$/);
        assert.equal(event.culprit, report.message.split(' ')[0]);
        assert.equal(event.level, 'error');
        assert.equal(report.release, release);
        assert.equal(event.platform, 'native');

        const crumbs = event.breadcrumbs.values.map((crumb) => crumb.message);
        const shown = (file) => '~' + file.slice(home.length);
        assert.ok(crumbs.some((m) => m.endsWith(`going to update ${shown(current)} using ${shown(download)}`)),
                  crumbs.join('\n'));
        assert.ok(crumbs.some((m) => m.includes(`Refusing to update: the new file ${shown(download)}`)),
                  crumbs.join('\n'));
        for (const crumb of event.breadcrumbs.values)
            assert.equal(typeof crumb.timestamp, 'number', crumb.message);
        assert.ok(!JSON.stringify(event).includes(home), 'the home folder left the machine');
        console.log(`ok - the updater's event ${event.event_id} parsed as sent`);
    } finally {
        await localServer.stop();
    }
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
