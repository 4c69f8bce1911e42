// Interned selectors: two SELs with the same text are the same pointer, so
// comparison and hashing are by identity.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class SEL {
  public:
    SEL() = default;
    SEL(std::nullptr_t) {}
    // Interns `name`; the empty text gives the null selector.
    SEL(std::string_view name);
    SEL(const char *name) : SEL(std::string_view(name ? name : "")) {}

    const std::string &name() const;
    const char *c_str() const { return name().c_str(); }
    // Number of ':' in the name: the arguments after receiver and selector.
    size_t argumentCount() const;
    explicit operator bool() const { return name_ != nullptr; }
    friend bool operator==(SEL a, SEL b) { return a.name_ == b.name_; }
    const void *identity() const { return name_; }

  private:
    const std::string *name_ = nullptr;
};

template <> struct std::hash<SEL> {
    size_t operator()(SEL s) const noexcept { return std::hash<const void *>()(s.identity()); }
};

inline SEL sel_registerName(const char *name) {
    return SEL(name);
}
inline const char *sel_getName(SEL sel) {
    return sel.c_str();
}
