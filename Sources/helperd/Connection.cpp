#include "helperd/Connection.hpp"

#include <unistd.h>

#include <cstdlib>

#include "TarnwickCore/HelperLink/HelperWire.hpp"
#include "helperd/DaemonLog.hpp"
#include "helperd/PeerAccount.hpp"
#include "helperd/PeerPolicy.hpp"
#include "helperd/RequestChannel.hpp"
#include "helperd/ScanRequest.hpp"
#include "helperd/TerminationCleanup.hpp"

namespace tw::helperd {
namespace {

constexpr int kHelloBudget = 4;

// Runs the request loop; returns when the connection is to be closed.
void serveRequests(RequestChannel& channel, const std::optional<PeerCredentials>& peer, int fd,
                   const DaemonSettings& settings) {
  for (int hellos = 0; hellos < kHelloBudget;) {
    const auto request = channel.readRequest();
    if (!request) return;
    const auto cmd = request->find("cmd");
    if (cmd == request->end() || !cmd->is_string()) return;
    const std::string& name = cmd->get_ref<const std::string&>();
    if (name == "hello") {
      if (!channel.send({{"ok", true}, {"version", HelperWire::version}})) return;
      ++hellos;
    } else if (name == "scan") {
      const auto root = request->find("root");
      if (root == request->end() || !root->is_string()) return;
      // Without credentials (possible in development runs only) the
      // snapshot goes to the daemon's own user.
      handleScan(channel, root->get_ref<const std::string&>(), peer ? peer->uid : ::getuid(), settings);
      return;
    } else if (name == "exit") {
      channel.send({{"ok", true}});
      log("exit requested (update handoff)");
      // The next daemon makes its own; until then a client finds none.
      TerminationCleanup::removeSocket();
      ::close(fd);
      std::exit(0);
    } else {
      channel.send({{"err", "unknown cmd"}});
      return;
    }
  }
}

}  // namespace

void serveConnection(int fd, const DaemonSettings& settings) {
  const auto peer = readPeerCredentials(fd);
  if (!settings.devMode && (!peer || !peerAllowed(*peer, settings))) {
    log("rejected peer");
    ::close(fd);
    return;
  }
  RequestChannel channel(fd, settings.peerTimeout);
  serveRequests(channel, peer, fd, settings);
  ::close(fd);
}

}  // namespace tw::helperd
