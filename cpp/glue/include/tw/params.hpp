// Declared parameters: a function's parameter list written as a struct, so
// that its body reads them by name.
//
//   struct NotifyArgs : tw::Params {              // def notify(title, msg, type="",
//       tw::Arg title{"title"};                    //            duration=4500, *,
//       tw::Arg msg{"msg"};                        //            html=False, **kwargs)
//       tw::Arg type{"type", ""};
//       tw::Arg duration{"duration", 4500};
//       tw::KwOnly html{"html", false};
//       tw::VarKw kwargs{"kwargs"};
//   };
//
// Members are declared in the order of a Python def (positional, *args,
// keyword-only, **kwargs) and hold nothing but tw::Arg and its kinds.  A
// member converts to PyObject* (borrowed, valid during the call) and passes
// wherever a tw::Handle goes.  Defaults: a string literal (str), an int,
// a double, a bool, nullptr (None), or a function returning tw::Ref that is
// called once when the function is made (a shared default object, as a
// Python default is).  No default: a required parameter.
//
// In a coroutine body the struct is taken by value: copying it takes
// references to the values, so they live as long as the body.
//
// Parameter lists that share their first parameters derive from a struct
// holding those (the derived struct adds its own after them):
//
//   struct ChartArgs : tw::Params {                // shared by every chart
//       tw::Arg data{"data"};
//       tw::Arg title{"title", ""};
//   };
//   struct BarArgs : ChartArgs {                   // def bar(data, title="",
//       tw::KwOnly stacked{"stacked", false};      //        *, stacked=False)
//   };
//
// The function entry reaches the members through tw::detail::ParamSlots:
// the address of member i is the struct's address plus i member sizes (byte
// arithmetic within the object, as offsetof gives it), never an index past
// the first member.
#pragma once

#include "tw/base.hpp"

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace tw {

class FunctionBuilder;

// A parameter's default value, as written in the declaration.
class Default {
public:
    enum class Tag : unsigned char { required, none, boolean, integer, real, text, made };

    constexpr Default() noexcept {}
    constexpr Default(std::nullptr_t) noexcept : tag_(Tag::none) {}
    constexpr Default(bool b) noexcept : tag_(Tag::boolean), b_(b) {}
    constexpr Default(int i) noexcept : tag_(Tag::integer), i_(i) {}
    constexpr Default(long long i) noexcept : tag_(Tag::integer), i_(i) {}
    constexpr Default(double d) noexcept : tag_(Tag::real), d_(d) {}
    constexpr Default(const char *s) noexcept : tag_(Tag::text), s_(s) {}
    constexpr Default(Ref (*make)()) noexcept : tag_(Tag::made), make_(make) {}

    bool required() const noexcept { return tag_ == Tag::required; }
    // The default object (a new one per call of value()).
    Ref value() const;

private:
    Tag tag_ = Tag::required;
    union {
        bool b_;
        long long i_;
        double d_ = 0;
        const char *s_;
        Ref (*make_)();
    };
};

enum class ParamKind : unsigned char { positional, kwonly, varargs, varkw };

// A positional-or-keyword parameter (the other kinds derive from it).
class Arg {
public:
    Arg(const char *name, Default d = {}) noexcept : name_(name), dflt_(d) {}
    Arg(const Arg &o) noexcept : name_(o.name_), dflt_(o.dflt_), kind_(o.kind_), owned_(true), v_(Py_XNewRef(o.v_)) {}
    Arg(Arg &&o) noexcept
        : name_(o.name_), dflt_(o.dflt_), kind_(o.kind_), owned_(o.owned_), v_(std::exchange(o.v_, nullptr)) {}
    Arg &operator=(const Arg &) = delete;
    Arg &operator=(Arg &&) = delete;
    ~Arg() {
        if (owned_) Py_XDECREF(v_);
    }

    // The value of this call (borrowed).
    PyObject *get() const noexcept { return v_; }
    operator PyObject *() const noexcept { return v_; }
    PyObject *handle_ptr() const noexcept { return v_; }
    bool is_none() const noexcept { return v_ == Py_None; }
    // A new reference to the value.
    Ref ref() const noexcept { return Ref::borrow(v_); }

    const char *name() const noexcept { return name_; }
    const Default &default_value() const noexcept { return dflt_; }
    ParamKind kind() const noexcept { return kind_; }

    // Used by the function entry to fill the parameters of a call.
    void bind(PyObject *v) noexcept { v_ = v; }

protected:
    Arg(const char *name, Default d, ParamKind k) noexcept : name_(name), dflt_(d), kind_(k) {}

private:
    const char *name_;
    Default dflt_;
    ParamKind kind_ = ParamKind::positional;
    bool owned_ = false;
    PyObject *v_ = nullptr;
};

// A keyword-only parameter (after `*` or *args).
struct KwOnly : Arg {
    KwOnly(const char *name, Default d = {}) noexcept : Arg(name, d, ParamKind::kwonly) {}
};

// *args: a tuple.
struct VarArgs : Arg {
    explicit VarArgs(const char *name = "args") noexcept : Arg(name, {}, ParamKind::varargs) {}
};

// **kwargs: a new dict per call, in the order the keywords were given.
struct VarKw : Arg {
    explicit VarKw(const char *name = "kwargs") noexcept : Arg(name, {}, ParamKind::varkw) {}
};

// Base of parameter structs (empty).
struct Params {};

// A function without parameters.
struct NoArgs : Params {};

// A method without parameters besides `self`.
struct SelfArgs : Params {
    Arg self{"self"};
};

namespace detail {

template <class P>
constexpr Py_ssize_t param_count() {
    static_assert(std::is_base_of_v<Params, P>, "a parameter struct derives from tw::Params");
    static_assert(!std::is_polymorphic_v<P>, "a parameter struct holds only tw::Arg members");
    if constexpr (std::is_empty_v<P>) {
        return 0;
    } else {
        static_assert(sizeof(P) % sizeof(Arg) == 0 && alignof(P) == alignof(Arg),
                      "a parameter struct holds only tw::Arg members");
        return static_cast<Py_ssize_t>(sizeof(P) / sizeof(Arg));
    }
}

// The members of a parameter struct, in declaration order (a shared first
// part's members first): member i lies i member sizes after the start of the
// struct, which holds nothing else.
class ParamSlots {
public:
    ParamSlots() noexcept = default;
    template <class P>
    explicit ParamSlots(P &p) noexcept
        : base_(reinterpret_cast<unsigned char *>(const_cast<std::remove_const_t<P> *>(&p))),
          n_(param_count<std::remove_const_t<P>>()) {}

    Py_ssize_t size() const noexcept { return n_; }
    Arg &operator[](Py_ssize_t i) const noexcept {
        return *std::launder(reinterpret_cast<Arg *>(base_ + static_cast<std::size_t>(i) * sizeof(Arg)));
    }

private:
    unsigned char *base_ = nullptr;
    Py_ssize_t n_ = 0;
};

template <class P>
ParamSlots param_slots(P &p) noexcept {
    return ParamSlots(p);
}

// Declares the parameters of `P` on a builder.
void declare_params(FunctionBuilder &b, const ParamSlots &slots);

}  // namespace detail

}  // namespace tw
