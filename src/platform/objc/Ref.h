// Ownership handles for runtime objects.
//
// Every NSObject carries an atomic intrusive count. `Ref<T>` owns one count;
// `Weak<T>` observes through a shared box that the object clears when its count
// reaches zero, before anything of its teardown runs, so a `lock()` either
// answers a live, retained object or nil — never a half-destroyed one.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

class NSObject;

namespace pavo::objc {
void retainObject(const NSObject *object);
void releaseObject(const NSObject *object);

// The box a Weak shares with its object. `object` is cleared (under `lock`) when
// the object's count reaches zero; promotion happens under the same lock.
struct WeakBox {
    std::mutex lock;
    NSObject *object = nullptr;
};
std::shared_ptr<WeakBox> weakBoxOf(const NSObject *object);
// Retains and answers the box's object, or nil when it is gone or dying.
NSObject *promoteWeak(WeakBox &box);

// The object behind a handle's pointer; protocol-typed handles reach it by a
// dynamic cast, as protocol classes do not derive from NSObject.
template <class T> const NSObject *asObject(const T *p) {
    if constexpr (std::is_base_of_v<NSObject, T>)
        return static_cast<const NSObject *>(p);
    else
        return dynamic_cast<const NSObject *>(p);
}
} // namespace pavo::objc

template <class T> class Ref {
  public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    // Borrowed pointer: takes a count of its own.
    Ref(T *object) : object_(object) {
        if (object_) pavo::objc::retainObject(upcast(object_));
    }
    Ref(const Ref &other) : Ref(other.object_) {}
    Ref(Ref &&other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U *, T *>>>
    Ref(const Ref<U> &other) : Ref(static_cast<T *>(other.get())) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U *, T *>>>
    Ref(Ref<U> &&other) noexcept : object_(other.leak()) {}
    ~Ref() { reset(); }

    Ref &operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    // Takes over a count the caller already holds (a fresh allocation).
    static Ref adopt(T *object) {
        Ref r;
        r.object_ = object;
        return r;
    }
    // Gives up the count without releasing it.
    T *leak() { return std::exchange(object_, nullptr); }

    void reset() {
        if (T *old = std::exchange(object_, nullptr)) pavo::objc::releaseObject(upcast(old));
    }

    T *get() const { return object_; }
    T *operator->() const { return object_; }
    T &operator*() const { return *object_; }
    operator T *() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    static const NSObject *upcast(const T *object) { return pavo::objc::asObject(object); }
    T *object_ = nullptr;
};

template <class T> class Weak {
  public:
    Weak() = default;
    Weak(std::nullptr_t) {}
    Weak(T *object) { assign(object); }
    Weak(const Ref<T> &object) { assign(object.get()); }
    Weak &operator=(T *object) {
        assign(object);
        return *this;
    }
    Weak &operator=(const Ref<T> &object) {
        assign(object.get());
        return *this;
    }

    // A strong handle to the object, or nil once it is gone.
    Ref<T> lock() const {
        if (!box_) return nullptr;
        NSObject *live = pavo::objc::promoteWeak(*box_);
        if (!live) return nullptr;
        return Ref<T>::adopt(typed_);
    }
    bool expired() const { return !lock(); }
    // The address the handle was made from, for identity only; never dereference it.
    const void *identity() const { return typed_; }

  private:
    void assign(T *object) {
        typed_ = object;
        box_ = object ? pavo::objc::weakBoxOf(pavo::objc::asObject(object)) : nullptr;
    }
    std::shared_ptr<pavo::objc::WeakBox> box_;
    T *typed_ = nullptr;
};

template <class T, class U> bool operator==(const Ref<T> &a, const Ref<U> &b) {
    return a.get() == b.get();
}
template <class T> bool operator==(const Ref<T> &a, std::nullptr_t) {
    return a.get() == nullptr;
}

template <class T> struct std::hash<Ref<T>> {
    size_t operator()(const Ref<T> &r) const noexcept { return std::hash<T *>()(r.get()); }
};
