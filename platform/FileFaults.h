#pragma once

#include <chrono>
#include <cstdint>

// A check that every file change of the platform layer passes first, so that
// tests can make the k-th change fail, or end the process right there, and
// see what an update leaves behind after a full disk, a locked file or a
// power cut. Nothing sets it in the program.
namespace platform::file_faults {

// Halt: from the k-th change on every change fails, as if the process had
// stopped there, while the test goes on to what the next run does.
enum class Action { Fail, EndProcess, Halt };

// From the next file change on, counting from 1: the k-th gets action, and
// so does the then-th when it is not 0 (a second fault, in the undo of the
// first, say).
void Arm(std::uint64_t k, Action action, std::uint64_t then = 0);
void Disarm();
// How many file changes were made since the last Arm (or the start).
std::uint64_t Count();

// Called by the platform layer before each change; false: fail it.
bool Pass();

// What a scanner or an indexer does to a file on Windows, for a moment.
enum class Transient { None, SharingViolation, LockViolation, AccessDenied };

// The k-th file change from now on meets error on its first tries, as many
// as given; the Windows layer tries again as it does for a real one.
void ArmTransient(std::uint64_t k, Transient error, int tries);
// Called by the Windows layer before each try of a change, on the thread
// that makes it: the error to fail that try with.
Transient TakeTransientFault();

// How long the Windows layer waits in all, over the whole run, for changes
// that a transient error held up: about thirty seconds; tests make it
// shorter. Setting it starts the run's waiting anew.
std::chrono::milliseconds RetryBudget();
void SetRetryBudget(std::chrono::milliseconds budget);
// Takes wait from what is left of the budget; false, taking nothing, when
// less is left.
bool TakeFromRetryBudget(std::chrono::milliseconds wait);

// Whether the platform layer hands files to the disk (FlushFileBuffers on
// Windows; fsync and syncfs on POSIX). A benchmark switches it off to
// measure what the flushes cost, and a test whose faults stand in for the
// power cuts, to run thousands of installs.
bool FlushesOn();
void SetFlushes(bool on);

}  // namespace platform::file_faults
