# A loopback HTTP/1.1 server that reads a POST and answers {"id":"x"} but
# never sends "100 Continue": what libcurl waits a second for when a post
# carries "Expect: 100-continue". Prints its port. See bench/README.md.
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def handle_expect_100(self):
        return True  # never says "100 Continue"
    def do_POST(self):
        n = int(self.headers.get("Content-Length", 0)); self.rfile.read(n)
        body = b'{"id":"x"}'
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers(); self.wfile.write(body)
    def log_message(self, *a): pass
s = http.server.HTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
