/*
 * Publishes run-time records for the bridge's protocols, which describe their members by selector
 * and type encoding. The macros register the protocol classes, and the registerProtocol methods
 * fill in the members of three of them. The delegate helper works apart from those records, by a
 * C++ cast alone.
 */
#include "bridge/PAVORuntimeProtocols.h"

#include "bridge/PAVORuntimeInstance.h"
#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER_PROTOCOL(PAVORuntimeInstanceProtocol)
PAVO_OBJC_REGISTER_PROTOCOL(PAVOIntrospection)
PAVO_OBJC_REGISTER_PROTOCOL(PAVORuntimeDelegate)
PAVO_OBJC_REGISTER_PROTOCOL(PAVOIDEProtocol)

void PAVORuntimeInstanceProtocol::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    b.method(SEL("runtimeInstance"), "@@:")
        .method(SEL("setRuntimeInstance:"), "v@:@")
        .method(SEL("instanceForChildID:"), "@@:I", false);
}

void PAVOIntrospection::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    // The first false marks a member optional, the second makes it a class member:
    // objectDidInitialized goes to an instance, defaultProperties to the class.
    b.method(SEL("objectDidInitialized"), "v@:", false)
        .method(SEL("dynamicPropertyForKey:"), "@@:@", false)
        .method(SEL("defaultProperties"), "@@:", false, false)
        .method(SEL("classInitSelector"), ":@:", false, false)
        .method(SEL("classInitIsStatic"), "B@:", false, false)
        .method(SEL("classInitArgsProperties"), "@@:", false, false)
        .method(SEL("initialLoadableProperties"), "@@:", false, false)
        .method(SEL("convertValue:fromType:destinationObject:"), "@@:@I@", false, false)
        .method(SEL("convertValue:toType:destinationObject:"), "@@:@I@", false, false);
}

void PAVORuntimeDelegate::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    b.method(SEL("createObjectWithID:container:error:"), "@@:I@^@")
        .method(SEL("createObjectWithID:container:error:useCache:"), "@@:I@^@B")
        .method(SEL("createObjectWithClass:"), "@@:#")
        .method(SEL("instanceObjectByID:container:"), "@@:I@")
        .method(SEL("freeInstanceWithID:"), "v@:I")
        .method(SEL("classByTag:"), "#@:I")
        .method(SEL("allocByClass:"), "@@:#")
        .method(SEL("classExposedNameByRealName:"), "@@:@")
        .method(SEL("reportError:title:message:"), "v@:^v@@")
        .method(SEL("reportWarning:message:"), "v@:^v@");
}

PAVORuntimeDelegate *runtime_delegate_of(NSObject *object) {
    // Casts across from NSObject to the protocol base, so a nil object, or one whose C++ class
    // does not derive from PAVORuntimeDelegate, gives nil.
    return dynamic_cast<PAVORuntimeDelegate *>(object);
}
