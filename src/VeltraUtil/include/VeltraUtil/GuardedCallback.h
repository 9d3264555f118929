#pragma once
// Callbacks handed to a C library's main loop (GTK signals, GLib timeouts and watches).
// An exception must never unwind through the library's frames: every such callback is
// passed through guarded(), whose noexcept trampoline calls it and, should it throw, logs
// "Callback exception: " with the exception's text and returns the result type's zero
// (FALSE: the event goes on to the next handler, a timeout or watch is removed).
//
//   g_signal_connect(widget, "key-press-event", G_CALLBACK(guarded<onKey>()), data);
//   g_timeout_add(100, guarded([](gpointer) -> gboolean { ...; }), nullptr);
#include <type_traits>

namespace kora {
namespace callback {

// Logs the exception being handled. Called only from a catch block.
void reportCurrentException() noexcept;

template <typename R> R zero() noexcept {
    if constexpr (!std::is_void_v<R>) return R{};
}

template <auto F> struct FunctionTrampoline;
template <typename R, typename... A, R (*F)(A...)> struct FunctionTrampoline<F> {
    static R call(A... args) noexcept {
        try {
            return F(args...);
        } catch (...) {
            reportCurrentException();
            return zero<R>();
        }
    }
};

template <typename L, typename Signature> struct LambdaTrampoline;
template <typename L, typename R, typename... A> struct LambdaTrampoline<L, R (L::*)(A...) const> {
    static R call(A... args) noexcept {
        try {
            return L{}(args...);
        } catch (...) {
            reportCurrentException();
            return zero<R>();
        }
    }
};

} // namespace callback

// The guarded form of a named function.
template <auto F> constexpr auto guarded() noexcept {
    return &callback::FunctionTrampoline<F>::call;
}

// The guarded form of a lambda without captures (its data comes through the user-data
// pointer, as the C library passes it).
template <typename L> constexpr auto guarded(L) noexcept {
    static_assert(std::is_empty_v<L>, "a guarded callback captures nothing");
    return &callback::LambdaTrampoline<L, decltype(&L::operator())>::call;
}

} // namespace kora
