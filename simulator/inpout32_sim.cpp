// SPDX-License-Identifier: GPL-2.0-or-later
// The display simulator's port library: the two entry points that the program binds by the name
// inpout32.dll, with no hardware behind them. Each address keeps its own data register; every
// write also goes to the user's shared port state, which tessaline-display shows as the clock's
// digits.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "simulator/shared_state.h"
#include "simulator/sim_diagnostic.h"
#include "simulator/sim_export.h"

namespace {

// The program reaches the port from one worker at a time, so the lock is all but never contended:
// a flag spun on is enough, and needs no thread library on any build (the Windows builds have none).
class SpinLock {
 public:
  void lock() {
    while (held_.test_and_set(std::memory_order_acquire)) {
    }
  }
  void unlock() { held_.clear(std::memory_order_release); }

 private:
  std::atomic_flag held_ = ATOMIC_FLAG_INIT;
};

class Hold {
 public:
  explicit Hold(SpinLock& lock) : lock_(lock) { lock_.lock(); }
  ~Hold() { lock_.unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  SpinLock& lock_;
};

class SimulatedPorts {
 public:
  int Read(int address) {
    const Hold guard(lock_);
    const auto found = registers_.find(address);
    // A register never written reads 0, as the program's own virtual port starts.
    return found == registers_.end() ? 0 : found->second;
  }

  void Write(int address, int value) {
    const Hold guard(lock_);
    // Eight data lines: the bits above them go nowhere.
    const auto byte = static_cast<std::uint8_t>(value & 0xFF);
    registers_[address] = byte;
    Share(static_cast<std::uint32_t>(address), byte);
  }

 private:
  // The shared state is opened at the first write, and given up for good (said once on standard
  // error) when it is refused: the program goes on with registers that still read back. A state
  // removed (as the display advises for a damaged one) or replaced is opened again by its name,
  // which the display follows too.
  void Share(std::uint32_t address, std::uint8_t byte) {
    std::string why;
    if (!opened_) {
      opened_ = true;
      shared_ = simulator::SharedState::Open(why);
    } else if (!shared_) {
      return;
    } else if (shared_->Replaced()) {
      shared_ = simulator::SharedState::Open(why);
    }
    if (shared_ && shared_->Publish(address, byte, why)) return;
    shared_.reset();
    simulator::WriteDiagnosticLine("inpout32 (display simulator): the display cannot follow the port: " + why);
  }

  SpinLock lock_;
  std::map<int, std::uint8_t> registers_;
  bool opened_ = false;
  std::unique_ptr<simulator::SharedState> shared_;
};

SimulatedPorts& Ports() {
  // Never destroyed: a worker of the program may still be at the port while the process ends.
  static SimulatedPorts* const ports = new SimulatedPorts();
  return *ports;
}

}  // namespace

/// The data register at `address` as last written, 0..255; 0 where nothing was written.
extern "C" SIM_EXPORT int SIM_CALL Inp32(int address) { return Ports().Read(address); }

/// Sets the data register at `address` to the low 8 bits of `value`, and shows it on the display.
extern "C" SIM_EXPORT void SIM_CALL Out32(int address, int value) { Ports().Write(address, value); }
