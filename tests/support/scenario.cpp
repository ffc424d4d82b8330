#include "support/scenario.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/console.h"
#include "platform/linux/real_machine.h"
#include "program/start_up.h"

namespace dotward::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "dotward-XXXXXX").string();
  path = mkdtemp(tmpl.data());
  previous = std::filesystem::current_path().string();
  std::filesystem::current_path(path);
}

TempDir::~TempDir() {
  std::filesystem::current_path(previous);
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

void TempDir::writeFile(const std::string& name, const std::string& bytes) const {
  std::ofstream(path + "/" + name, std::ios::binary) << bytes;
}

std::string TempDir::readFile(const std::string& name) const {
  std::ifstream in(path + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool TempDir::exists(const std::string& name) const {
  return std::filesystem::exists(path + "/" + name);
}

Scenario::Scenario()
    : files(linux_machine::makePosixFileSystem()),
      faults(std::make_unique<sim::FaultyFiles>(*files)),
      sim(std::make_unique<sim::SimMachine>(*faults)),
      keyer(std::make_unique<Keyer>(sim->machine)) {}

Scenario::Scenario(const std::string& config) : Scenario() { dir.writeFile("DOTWARD.CFG", config); }

int Scenario::run(double seconds) {
  sim->world.bound = sim->world.now + seconds;
  try {
    const ProcessExit end = runProgram(*keyer);
    exitStatus = end.status;
    exitCause = end.cause;
  } catch (const sim::ScenarioEnd& end) {
    endReason = end.why;
  }
  return exitStatus;
}

int Scenario::runOperation(const std::function<void(Keyer&)>& operation, double seconds) {
  sim->world.bound = sim->world.now + seconds;
  try {
    try {
      operation(*keyer);
    } catch (const RuntimeError& error) {
      reportFatalError(*keyer, error);
    }
  } catch (const ProcessExit& end) {
    exitStatus = end.status;
    exitCause = end.cause;
  } catch (const sim::ScenarioEnd& end) {
    endReason = end.why;
  }
  return exitStatus;
}

std::string Scenario::screenText() const { return sim->terminal.stream; }

std::string defaultConfig(const std::string& identifier) {
  return "\"" + identifier + "\",1,800,13,5,764,1,2,0,0\r\n";
}

}  // namespace dotward::test
