// Free functions as methods of an existing class record, the way a category
// adds them: an instance method's function takes the receiver first (any
// const-ness), a class method's function takes only the arguments. Encodings
// come from the C++ types, as with the registration DSL.
#pragma once

#include "platform/objc/ClassBuilder.h"

#include <tuple>
#include <type_traits>
#include <utility>

namespace pavo::kit {

template <class R, class Self, class... A>
void addInstanceMethod(Class cls, const char *selector, R (*fn)(Self *, A...)) {
    using Receiver = std::remove_const_t<Self>;
    SEL sel(selector);
    pavo::objc::addMethodRecord(
        cls, {sel, pavo::objc::methodTypes<R>((std::tuple<A...> *)nullptr),
              [fn, sel](NSObject *self, NSInvocation &inv) {
                  auto *receiver = dynamic_cast<Receiver *>(self);
                  if (!receiver) pavo::objc::raiseWrongReceiver(sel, Receiver::kClassName, self);
                  auto args =
                      pavo::objc::argumentsFrom<std::tuple<A...>, 0>(inv, std::index_sequence_for<A...>());
                  if constexpr (std::is_void_v<R>)
                      std::apply([&](auto &&...a) { fn(receiver, a...); }, args);
                  else
                      inv.setReturnValue(std::apply([&](auto &&...a) { return fn(receiver, a...); }, args));
              }});
}

template <class R, class... A> void addClassMethod(Class cls, const char *selector, R (*fn)(A...)) {
    pavo::objc::addMethodRecord(cls->metaclass(),
                                {SEL(selector), pavo::objc::methodTypes<R>((std::tuple<A...> *)nullptr),
                                 pavo::objc::classImp(fn, false)});
}

} // namespace pavo::kit
