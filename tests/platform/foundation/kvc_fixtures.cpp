/*
 * Registers four fixture classes with the runtime and maps runtime names to C++ members. Each
 * registerClass fills a builder with properties, methods or instance variables, and the tests then
 * reach the members through those strings, by key or by message. KVCForgiving has no table because
 * its behaviour comes from overridden virtual functions.
 */
#include "kvc_fixtures.h"

PAVO_OBJC_REGISTER(KVCPerson)
PAVO_OBJC_REGISTER(KVCSearch)
PAVO_OBJC_REGISTER(KVCSealed)
PAVO_OBJC_REGISTER(KVCForgiving)

void KVCPerson::registerClass(pavo::objc::ClassBuilder<KVCPerson> &b) {
    // The key is "married" while its getter is registered as isMarried through the G attribute.
    // _score has no property entry, so the key "score" can only resolve to the variable.
    b.property("name", &KVCPerson::name, &KVCPerson::setName, "C,N", "_name")
        .property("age", &KVCPerson::age, &KVCPerson::setAge, "N")
        .property("height", &KVCPerson::height, &KVCPerson::setHeight, "N")
        .property("married", &KVCPerson::isMarried, &KVCPerson::setMarried, "N,GisMarried")
        .property("frame", &KVCPerson::frame, &KVCPerson::setFrame, "N")
        .property("partner", &KVCPerson::partner, &KVCPerson::setPartner, "&,N")
        .property("nickname", &KVCPerson::nickname, &KVCPerson::setNickname, "C,N")
        .ivar("_name", &KVCPerson::name_)
        .ivar("_score", &KVCPerson::score_);
}

void KVCSearch::registerClass(pavo::objc::ClassBuilder<KVCSearch> &b) {
    // Registration order is not search order: alpha is added before getAlpha, yet the getter test
    // expects getAlpha to win.
    b.method("alpha", &KVCSearch::alpha)
        .method("getAlpha", &KVCSearch::getAlpha)
        .method("_beta", &KVCSearch::underscoreBeta)
        .method("isBeta", &KVCSearch::isBeta)
        .method("_gamma", &KVCSearch::underscoreGamma)
        .method("_setAlpha:", &KVCSearch::underscoreSetAlpha)
        .method("setAlpha:", &KVCSearch::setAlpha)
        .method("_setOmega:", &KVCSearch::underscoreSetOmega)
        .ivar("delta", &KVCSearch::ivarDelta)
        .ivar("_delta", &KVCSearch::ivarUnderscoreDelta)
        .ivar("epsilon", &KVCSearch::ivarEpsilon)
        .ivar("_isEpsilon", &KVCSearch::ivarUnderscoreIsEpsilon)
        .ivar("isZeta", &KVCSearch::ivarIsZeta);
}

void KVCSealed::registerClass(pavo::objc::ClassBuilder<KVCSealed> &b) {
    // No accessor is registered for hidden, so the class method's NO closes the one route to
    // _hidden.
    b.ivar("_hidden", &KVCSealed::hidden_)
        .classMethod("accessInstanceVariablesDirectly", &KVCSealed::accessInstanceVariablesDirectly);
}
