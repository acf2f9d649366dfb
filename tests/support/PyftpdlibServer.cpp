/*
 * Runs a pyftpdlib server from a fixed Python script, whose behaviour a test changes by supplying
 * handler source. Prepare() writes the script and that source as two files, and Configure() passes
 * their settings through environment variables. The script executes the handler source in its own
 * global scope before it sets up the user, so a Handler class defined there is the one that gets
 * the authorizer and serves the sessions.
 */
#include "PyftpdlibServer.h"

#include <unistd.h>

namespace testsupport {
namespace {

// Debian's python3, which has the python3-* packages (a python3 first on PATH may not).
constexpr const char* kPython = "/usr/bin/python3";

// The server: settings come from the environment, the test's handler code from a file.
constexpr const char* kServerScript = R"PY(import logging, os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.servers import FTPServer

logging.basicConfig(level=logging.DEBUG, stream=sys.stderr,
                    format="%(asctime)s %(message)s")
from pyftpdlib.handlers import FTPHandler as BaseHandler

ROOT = os.environ["PEER_ROOT"]

with open(os.environ["PEER_HANDLER"]) as source:
    exec(compile(source.read(), "handler code", "exec"))
if "Handler" not in globals():
    class Handler(BaseHandler):
        pass

authorizer = DummyAuthorizer()
authorizer.add_user(os.environ["PEER_USER"], os.environ["PEER_PASSWORD"], ROOT, perm="elradfmwMT")
Handler.authorizer = authorizer
server = FTPServer((os.environ["PEER_HOST"], int(os.environ["PEER_PORT"])), Handler)
server.serve_forever()
)PY";

} // namespace

PyftpdlibServer::PyftpdlibServer(Options options)
    : PeerServer("pyftpdlib", options.family), options_(std::move(options))
{}

bool PyftpdlibServer::Prepare(std::string& why)
{
    if (access(kPython, X_OK) != 0) {
        why = std::string(kPython) + " is not installed (run scripts/install-deps)";
        return false;
    }
    RunUnprivileged();
    user_ = "tester";
    password_ = RandomText(16);
    // Empty handlerCode is fine: the file is still written, and the script then defines a Handler
    // that adds nothing to BaseHandler.
    if (!WriteWholeFile(folder() + "/server.py", kServerScript) ||
        !WriteWholeFile(folder() + "/handler.py", options_.handlerCode)) {
        why = "cannot write the server script";
        return false;
    }
    return true;
}

bool PyftpdlibServer::Configure(ProcessPlan& plan, std::string&)
{
    // The -u option turns off Python's output buffering, so what handler code prints reaches the
    // log at once.
    plan.argv = {kPython, "-u", folder() + "/server.py"};
    // The script reads the PEER_ names with os.environ[...], which raises an error for a missing
    // one, so a name changed here must change there too.
    plan.environment = {"PEER_ROOT=" + root(),      "PEER_HANDLER=" + folder() + "/handler.py",
                        "PEER_USER=" + user(),      "PEER_PASSWORD=" + password(),
                        "PEER_HOST=" + host(),      "PEER_PORT=" + std::to_string(port()),
                        "PYTHONDONTWRITEBYTECODE=1"};
    return true;
}

} // namespace testsupport
