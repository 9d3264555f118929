#pragma once
// The program's side of the pipe to the component: answers on descriptor 3, commands
// as lines on standard input. End of input ends the program's main loop.
#include <functional>
#include <span>
#include <string>

namespace kora::dialog {

// Writes one answer line ("ready", "result 5070" ...).
void answer(const std::string& line) noexcept;
// Writes "ready" once, however often it is called.
void answerReady() noexcept;
// Writes the PIN fields ("pin <n>" or "pins <a> <b> <c>", then the bytes); the caller
// wipes its copies.
void answerPins(std::span<const std::span<const char>> fields) noexcept;
// Whether a final answer (result or PINs) was written.
[[nodiscard]] bool answered() noexcept;

// Watches standard input: every complete line goes to `onLine`; end of input quits the
// main loop.
void watchCommands(std::function<void(const std::string&)> onLine);

} // namespace kora::dialog
