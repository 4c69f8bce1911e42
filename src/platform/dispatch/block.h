// Move-only callables for queue work.
//
// A block handed to a queue runs once on another thread, and results from I/O
// threads often travel inside it as move-only values (buffers, promises), so
// the stored callable need not be copyable. Timer handlers run many times, so a
// block may be called more than once; it is never copied.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace pavo::dispatch {

template <class Sig> class UniqueFunction;

template <class R, class... A> class UniqueFunction<R(A...)> {
    struct Callable {
        virtual ~Callable() = default;
        virtual R call(A... args) = 0;
    };
    template <class F> struct Holder final : Callable {
        F fn;
        explicit Holder(F &&f) : fn(std::move(f)) {}
        explicit Holder(const F &f) : fn(f) {}
        R call(A... args) override { return std::invoke(fn, std::forward<A>(args)...); }
    };

    std::unique_ptr<Callable> impl_; // empty for a null block

  public:
    UniqueFunction() = default;
    UniqueFunction(std::nullptr_t) {}
    template <
        class F, class D = std::decay_t<F>,
        class = std::enable_if_t<!std::is_same_v<D, UniqueFunction> && std::is_invocable_r_v<R, D &, A...>>>
    UniqueFunction(F &&f) {
        // An empty std::function or a null function pointer stays a null block.
        if constexpr (std::is_constructible_v<bool, const D &>) {
            if (!static_cast<bool>(f)) return;
        }
        impl_ = std::make_unique<Holder<D>>(std::forward<F>(f));
    }
    UniqueFunction(UniqueFunction &&) noexcept = default;
    UniqueFunction &operator=(UniqueFunction &&) noexcept = default;
    UniqueFunction(const UniqueFunction &) = delete;
    UniqueFunction &operator=(const UniqueFunction &) = delete;

    explicit operator bool() const { return impl_ != nullptr; }
    // Calling a null block does nothing and answers a value-initialised result.
    R operator()(A... args) const {
        if (!impl_) {
            if constexpr (std::is_void_v<R>)
                return;
            else
                return R{};
        }
        return impl_->call(std::forward<A>(args)...);
    }
};

using Block = UniqueFunction<void()>;

} // namespace pavo::dispatch
