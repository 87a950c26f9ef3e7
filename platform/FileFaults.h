#pragma once

#include <cstdint>

// A check that every file change of the platform layer passes first, so that
// tests can make the k-th change fail, or end the process right there, and
// see what an update leaves behind after a full disk, a locked file or a
// power cut. Nothing sets it in the program.
namespace platform::file_faults {

enum class Action { Fail, EndProcess };

// From the next file change on, counting from 1: the k-th gets action, and
// so does the then-th when it is not 0 (a second fault, in the undo of the
// first, say).
void Arm(std::uint64_t k, Action action, std::uint64_t then = 0);
void Disarm();
// How many file changes were made since the last Arm (or the start).
std::uint64_t Count();

// Called by the platform layer before each change; false: fail it.
bool Pass();

}  // namespace platform::file_faults
