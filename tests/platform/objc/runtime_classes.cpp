/*
 * Puts the fixture classes and protocols of the runtime tests into the runtime, so that they can
 * be reached by selector strings as well as by C++ calls. Each registerClass fills a builder that
 * ties selectors, properties and instance variables to members. The tests then look these up
 * through signatures, invocations and send.
 */
#include "runtime_classes.h"

PAVO_OBJC_REGISTER_PROTOCOL(GadgetDelegate)
PAVO_OBJC_REGISTER_PROTOCOL(GadgetObserverProtocol)
PAVO_OBJC_REGISTER(Gadget)
PAVO_OBJC_REGISTER(Widget)
PAVO_OBJC_REGISTER(PlainThing)

void Gadget::registerClass(pavo::objc::ClassBuilder<Gadget> &b) {
    // In the attribute strings "C" means copy, "N" nonatomic and "G" names the getter, so enabled
    // is read through isEnabled. count is bound straight to its member and identifier has no
    // setter. The echo selectors share one template, and its type argument decides the encoding
    // that the tests expect, such as "s" for short.
    b.property("title", &Gadget::title, &Gadget::setTitle, "C,N", "_title")
        .property("enabled", &Gadget::isEnabled, &Gadget::setEnabled, "N,GisEnabled")
        .property("frame", &Gadget::frame, &Gadget::setFrame, "N")
        .ivarProperty("count", &Gadget::count_, "N")
        .readonlyProperty("identifier", &Gadget::identifier, "N")
        .ivar("_ratio", &Gadget::ratio_)
        .method("initWithTitle:count:", &Gadget::initWithTitle_count)
        .method("initFailing", &Gadget::initFailing)
        .method("combine:with:", &Gadget::combine_with)
        .method("echoChar:", &Gadget::echo<char>)
        .method("echoUnsignedChar:", &Gadget::echo<unsigned char>)
        .method("echoShort:", &Gadget::echo<short>)
        .method("echoUnsignedShort:", &Gadget::echo<unsigned short>)
        .method("echoInt:", &Gadget::echo<int>)
        .method("echoUnsignedInt:", &Gadget::echo<unsigned int>)
        .method("echoLong:", &Gadget::echo<long>)
        .method("echoUnsignedLongLong:", &Gadget::echo<unsigned long long>)
        .method("echoFloat:", &Gadget::echo<float>)
        .method("echoDouble:", &Gadget::echo<double>)
        .method("echoBool:", &Gadget::echo<bool>)
        .method("echoObject:", &Gadget::echo<NSObject *>)
        .method("echoString:", &Gadget::echo<NSString *>)
        .method("echoClass:", &Gadget::echo<Class>)
        .method("echoSelector:", &Gadget::echo<SEL>)
        .method("echoPointer:", &Gadget::echo<void *>)
        .method("echoCString:", &Gadget::echo<const char *>)
        .method("echoPoint:", &Gadget::echo<CGPoint>)
        .method("echoSize:", &Gadget::echo<CGSize>)
        .method("echoRect:", &Gadget::echo<CGRect>)
        .method("echoInsets:", &Gadget::echo<UIEdgeInsets>)
        .method("echoOffset:", &Gadget::echo<UIOffset>)
        .method("echoRange:", &Gadget::echo<NSRange>)
        .method("echoTransform:", &Gadget::echo<CGAffineTransform>)
        .classMethod("gadgetNamed:", &Gadget::gadgetNamed);
}

void Widget::registerClass(pavo::objc::ClassBuilder<Widget> &b) {
    // Registers just what Widget adds; the selectors of Gadget reach it by inheritance.
    b.protocol<GadgetDelegate>().method("gadgetDidChange:", &Widget::gadgetDidChange);
}
