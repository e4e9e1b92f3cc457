/*
 * Turns the bus peer's identity into the sender shown to the user; an empty display name becomes
 * none, like a missing one.
 */
#include "video/shell/URLRequestSender.h"

namespace tarvo::video {

URLRequestSender URLRequestSender::from(const plat::PeerIdentity& peer) {
    URLRequestSender sender;
    sender.isTarvo = peer.trusted;
    if (peer.displayName && !peer.displayName->isEmpty()) {
        sender.displayName = peer.displayName;
    }
    sender.executable = peer.executable;
    return sender;
}

}  // namespace tarvo::video
