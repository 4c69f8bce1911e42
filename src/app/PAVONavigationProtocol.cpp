/*
 * Describes the open protocol to the runtime by selector and type encoding; setWindows: is an
 * extra entry that the C++ interface does not declare.
 */
#include "app/PAVONavigationProtocol.h"

PAVO_OBJC_REGISTER_PROTOCOL(PAVONavigationProtocol)

void PAVONavigationProtocol::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    b.method(SEL("open:"), "v@:^v")
        .method(SEL("openIn:closure:"), "v@:@^v")
        .method(SEL("openController:closure:"), "v@:@^v")
        .method(SEL("selectedViewController"), "@@:")
        .method(SEL("openClosure"), "^v@:")
        .method(SEL("setOpenClosure:"), "v@:^v")
        .method(SEL("setWindows:"), "v@:@", false);
}
