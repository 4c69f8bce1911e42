#include "app/PAVONavigationProtocol.h"

PAVO_OBJC_REGISTER_PROTOCOL(PAVONavigationProtocol)

void PAVONavigationProtocol::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    b.method(SEL("open:"), "v@:^{brindle_closure_s=}")
        .method(SEL("openIn:closure:"), "v@:@^{brindle_closure_s=}")
        .method(SEL("openController:closure:"), "v@:@^{brindle_closure_s=}")
        .method(SEL("selectedViewController"), "@@:")
        .method(SEL("openClosure"), "^{brindle_closure_s=}@:")
        .method(SEL("setOpenClosure:"), "v@:^{brindle_closure_s=}")
        .method(SEL("setWindows:"), "v@:@", false);
}
