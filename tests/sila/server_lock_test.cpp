// The server lock on a driven time (its timeout restarted by the holder's calls only) and the
// gates of the features' calls: which metadata each rule refuses, and how.
#include "sila/server_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "LockController.pb.h"
#include "sila/call_gate.hpp"
#include "sila/errors.hpp"
#include "sila/features.hpp"

namespace zelvo::sila {
namespace {

using std::chrono::seconds;
using Outcome = ServerLock::UnlockOutcome;

// An hour past the clock's epoch, so that second 0 of a test differs from a default TimePoint.
const ServerLock::TimePoint start{std::chrono::hours{1}};
// Turns seconds on the test's timeline into a time point. Rounding to the clock's tick, where a
// cast would cut off, makes at(9.9) plus ten seconds exactly at(19.9); the checks right at a
// timeout depend on that.
ServerLock::TimePoint at(double second) {
  return start + std::chrono::round<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(second));
}

// A timeout of zero seconds stands for no timeout throughout these tests. An unlocked server
// admits calls with or without an identifier.
TEST(server_lock_test, lock_unlock_and_admit_follow_the_holder) {
  ServerLock lock;
  EXPECT_TRUE(lock.admit(std::nullopt, at(0)));
  EXPECT_EQ(lock.unlock("a", at(0)), Outcome::not_locked);
  ASSERT_TRUE(lock.lock("a", seconds{0}, at(0)));
  EXPECT_TRUE(lock.locked(at(0)));
  EXPECT_FALSE(lock.lock("b", seconds{0}, at(0)));
  // Not even the holder can lock again; it has to unlock first.
  EXPECT_FALSE(lock.lock("a", seconds{0}, at(0)));
  // Identifiers are compared exactly: none, an empty one, another case and a trailing space are
  // each refused while "a" holds the lock.
  for (const std::optional<std::string>& other :
       {std::optional<std::string>{}, std::optional<std::string>{""},
        std::optional<std::string>{"A"}, std::optional<std::string>{"a "}}) {
    EXPECT_FALSE(lock.admit(other, at(1))) << other.value_or("(none)");
  }
  EXPECT_TRUE(lock.admit("a", at(1)));
  // A failed unlock says why and leaves the lock in place.
  EXPECT_EQ(lock.unlock("b", at(2)), Outcome::other_identifier);
  EXPECT_TRUE(lock.locked(at(2)));
  EXPECT_EQ(lock.unlock("a", at(2)), Outcome::unlocked);
  EXPECT_FALSE(lock.locked(at(2)));
  EXPECT_TRUE(lock.admit(std::nullopt, at(2)));
  EXPECT_TRUE(lock.lock("b", seconds{0}, at(3)));
}

// A timeline of calls on a lock taken at 0 s by "holder" with a timeout of 10 s; each step says
// whether the server is locked after it.
struct Step {
  // Seconds since the lock was taken. The steps share one lock, so they have to be in order of
  // time.
  double second;
  // `look` makes no call of its own; it leaves the step to the locked() check that follows each
  // one.
  enum class Call { holder, stranger, look } call;
  bool locked_after;
};

TEST(server_lock_test, the_timeout_counts_from_the_holders_last_call) {
  using Call = Step::Call;
  const std::vector<Step> steps{
      {9.9, Call::look, true},     // just before the timeout
      {9.9, Call::holder, true},   // restarts it: now ends at 19.9
      {15, Call::stranger, true},  // refused, restarts nothing
      {19.8, Call::look, true},
      {19.9, Call::look, false},      // ten seconds without the holder's calls
      {19.9, Call::stranger, false},  // let in: the lock is gone
      {19.9, Call::holder, false},
  };
  ServerLock lock;
  ASSERT_TRUE(lock.lock("holder", seconds{10}, at(0)));
  for (const auto& step : steps) {
    switch (step.call) {
      case Call::holder:
        // The holder's call succeeds in the last step too, because there is no lock any more. It
        // does not bring the lock back: `locked_after` is false there.
        EXPECT_TRUE(lock.admit("holder", at(step.second))) << step.second;
        break;
      case Call::stranger:
        // A stranger gets in exactly when the server is not locked at that time.
        EXPECT_EQ(lock.admit("stranger", at(step.second)), !step.locked_after) << step.second;
        break;
      case Call::look:
        break;
    }
    // Asking does not restart the timeout either: the look at 19.8 leaves the end at 19.9, and at
    // 19.9 itself the lock is already over.
    EXPECT_EQ(lock.locked(at(step.second)), step.locked_after) << step.second;
  }
}

// Nobody asks for the state between the lock and its end, so unlock() and lock() each have to
// notice the expiry by themselves. Five seconds after a lock at 0 with a timeout of 5 it counts as
// gone.
TEST(server_lock_test, an_expired_lock_is_gone_for_every_member) {
  ServerLock unlocking;
  ASSERT_TRUE(unlocking.lock("a", seconds{5}, at(0)));
  EXPECT_EQ(unlocking.unlock("a", at(5)), Outcome::not_locked);

  ServerLock relocking;
  ASSERT_TRUE(relocking.lock("a", seconds{5}, at(0)));
  // The new lock runs from 5 to 10, so the former holder is a stranger at 6.
  EXPECT_TRUE(relocking.lock("b", seconds{5}, at(5)));
  EXPECT_FALSE(relocking.admit("a", at(6)));
}

TEST(server_lock_test, zero_and_huge_timeouts_never_end_the_lock) {
  // In a clock that counts nanoseconds, the two large timeouts overflow 64 bits once converted or
  // added to a time. A wrapped result could lie in the past and end the lock at once, so they have
  // to be treated as no end at all.
  for (const auto timeout : {seconds{0}, seconds::max(), seconds{std::int64_t{1} << 62}}) {
    ServerLock lock;
    ASSERT_TRUE(lock.lock("a", timeout, at(0)));
    // A hundred years are about 3.2e18 ns, which still fits a signed 64-bit count, so the test's
    // own sum does not overflow.
    EXPECT_TRUE(lock.locked(at(0) + std::chrono::hours{24 * 365 * 100})) << timeout.count();
  }
}

// What the overview's timer reads: when the lock ends unless the holder calls, and each change
// of whether it is locked, the expiry included, in the order of the changes.
TEST(server_lock_test, the_expiry_and_every_change_are_told) {
  ServerLock lock;
  std::vector<bool> told;
  // Registering reports the present state at once, which is the first `false` in the list at the
  // end.
  lock.on_change([&told](bool locked) { told.push_back(locked); });
  EXPECT_EQ(lock.expiry(at(0)), std::nullopt);
  ASSERT_TRUE(lock.lock("a", seconds{10}, at(0)));
  // The expiry is a point in time, not the time left: asked at 1, it is still 10.
  EXPECT_EQ(lock.expiry(at(1)), at(10));
  ASSERT_TRUE(lock.admit("a", at(4)));
  EXPECT_FALSE(lock.admit("b", at(5)));  // a refused call restarts nothing
  // The holder's call at 4 moved the end from 10 to 14; the refused one at 5 left it there.
  EXPECT_EQ(lock.expiry(at(5)), at(14));
  EXPECT_EQ(lock.expiry(at(14)), std::nullopt);  // asking at its time drops it
  ASSERT_TRUE(lock.lock("b", seconds{0}, at(15)));
  EXPECT_EQ(lock.expiry(at(15)), std::nullopt);  // no timeout: it never ends by itself
  EXPECT_EQ(lock.unlock("b", at(16)), Outcome::unlocked);
  // For the listener each round adds a `true` and a `false`, although no expiry is ever given for
  // these timeouts.
  for (const auto huge : {seconds::max(), seconds{std::int64_t{1} << 62}}) {
    ASSERT_TRUE(lock.lock("c", huge, at(17)));
    EXPECT_EQ(lock.expiry(at(17)), std::nullopt) << huge.count();
    EXPECT_EQ(lock.unlock("c", at(17)), Outcome::unlocked);
  }
  // An empty function takes the listener away, so the lock taken next must not add to `told`.
  lock.on_change({});
  EXPECT_TRUE(lock.lock("d", seconds{0}, at(18)));
  // At once, locked, expired, locked, unlocked, and twice locked and unlocked; nothing after the
  // listener was taken away.
  EXPECT_EQ(told, (std::vector<bool>{false, true, false, true, false, true, false, true, false}));
}

// Eight threads compete for one lock, 500 rounds each. `holders` counts those that believe they
// have it, and a count already above zero on entry is an overlap.
TEST(server_lock_test, one_lock_at_a_time_from_many_threads) {
  ServerLock lock;
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string mine = "thread " + std::to_string(t);
      for (int round = 0; round < 500; ++round) {
        const auto now = std::chrono::steady_clock::now();
        if (lock.lock(mine, seconds{0}, now)) {
          if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
          // While this thread holds the lock, its own identifier has to be admitted and a foreign
          // one refused, whatever the other threads are doing. A wrong answer counts as an overlap
          // too.
          if (!lock.admit(mine, now) || lock.admit("nobody", now)) overlaps.fetch_add(1);
          // Counted down before the unlock. The other way round, another thread could take the
          // lock in between, still find this one counted and report an overlap that never was.
          holders.fetch_sub(1);
          EXPECT_EQ(lock.unlock(mine, now), Outcome::unlocked);
        } else {
          // The results depend on who holds the lock at that moment and are not checked; the calls
          // are there to run against the holder's.
          lock.admit(std::nullopt, now);
          lock.locked(now);
        }
      }
    });
  }
  // All threads have to be done before the count is read and before the lock and counters they
  // refer to are destroyed.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
}

// --- The gates ---------------------------------------------------------------------------------

std::string lock_identifier(const std::string& identifier) {
  // The item's value as a client sends it: the serialized metadata message, not the bare
  // identifier.
  sila2::org::silastandard::core::lockcontroller::v1::Metadata_LockIdentifier message;
  message.mutable_lockidentifier()->set_value(identifier);
  return message.SerializeAsString();
}

// The error a gate of `rule` gives the call `call` with `entries` on a server locked by "holder"
// (or not); absent when it lets the call in.
std::optional<SilaError> refusal(CallGate::Rule rule, std::string_view call, bool locked,
                                 const std::vector<std::pair<std::string, std::string>>& entries) {
  // A new lock for each call, so no case depends on another. It has no timeout, so it still holds
  // at second 1, when the gate is asked.
  ServerLock lock;
  if (locked) {
    EXPECT_TRUE(lock.lock("holder", seconds{0}, at(0)));
  }
  ClientMetadata metadata;
  // A key given twice has to stay in the metadata twice; the cases with a doubled identifier rest
  // on that.
  for (const auto& [key, value] : entries) metadata.emplace(key, value);
  try {
    CallGate(rule, lock).admit(call, metadata, at(1));
  } catch (const SilaException& error) {
    return error.error();
  }
  return std::nullopt;
}

TEST(call_gate_test, each_rule_refuses_what_it_must) {
  const std::string key = metadata_key(lock_identifier_metadata);
  // Written out in full because clients form this key on their own: lower case, dashes for
  // slashes, "sila-" in front and "-bin" at the end, which is how gRPC marks binary values.
  ASSERT_EQ(key, "sila-org.silastandard-core-lockcontroller-v1-metadata-lockidentifier-bin");
  const auto holder = lock_identifier(std::string("holder"));
  const FrameworkError no_metadata{.type = FrameworkErrorType::no_metadata_allowed};
  const FrameworkError invalid{.type = FrameworkErrorType::invalid_metadata};
  const DefinedExecutionError wrong{
      .identifier = defined_error_identifier(lock_controller_feature, "InvalidLockIdentifier")};
  using Rule = CallGate::Rule;
  struct Case {
    const char* name;
    Rule rule;
    std::string_view call;
    bool locked;
    std::vector<std::pair<std::string, std::string>> entries;
    std::optional<SilaError> expected;  // compared by kind, type and identifier
  };
  // A well-formed identifier that is not the holder's, to tell a wrong identifier from a malformed
  // item.
  const auto other = lock_identifier("h");
  const std::string unparsable = "\xff";
  const std::string not_utf8 = "\x0a\x03\x0a\x01\xc3";
  // Has the form of a SiLA key but is not the lock's. It cannot stand in for the lock identifier,
  // even with the holder's value, and does no harm beside the right one.
  const std::string undeclared = "sila-com.zelvo-x-v1-bin";
  const Rule service = Rule::no_metadata;
  const Rule instrument = Rule::lock_protected;
  // With no_metadata, a key is refused when it both starts with "sila-" and ends in "-bin"; with
  // open, even an unparsable item passes. With lock_protected the call's name matters. Get_ and
  // Subscribe_ calls pass whatever they carry. Calls ending in _Info, _Intermediate or _Result
  // pass without the holder's identifier, but not with a malformed one. Commands need a
  // well-formed item if they send one, even on an unlocked server, and the holder's on a locked
  // one.
  const std::vector<Case> cases{
      {"service, none", service, "Get_ServerName", true, {}, {}},
      {"service, other metadata", service, "Get_ServerName", false, {{"x-request-id", "7"}}, {}},
      {"service, the lock identifier",
       service,
       "SetServerName",
       false,
       {{key, holder}},
       no_metadata},
      {"service, any SiLA item",
       service,
       "Get_ServerName",
       false,
       {{"sila-a-b-bin", ""}},
       no_metadata},
      {"service, key without -bin", service, "Get_ServerName", false, {{"sila-a-b", ""}}, {}},
      {"lock feature, unparsable", Rule::open, "Get_IsLocked", true, {{key, unparsable}}, {}},
      {"instrument, unlocked, none", instrument, "Shake", false, {}, {}},
      {"instrument, unlocked, any", instrument, "Shake", false, {{key, other}}, {}},
      {"instrument, unlocked, unparsable",
       instrument,
       "Shake",
       false,
       {{key, unparsable}},
       invalid},
      {"instrument, unlocked, no field", instrument, "Shake", false, {{key, ""}}, invalid},
      {"instrument, not UTF-8", instrument, "Shake", true, {{key, not_utf8}}, invalid},
      {"instrument, twice", instrument, "Shake", true, {{key, holder}, {key, holder}}, invalid},
      {"instrument, locked, none", instrument, "Shake", true, {}, wrong},
      {"instrument, locked, other", instrument, "StopShaking", true, {{key, other}}, wrong},
      {"instrument, locked, undeclared", instrument, "Shake", true, {{undeclared, holder}}, wrong},
      {"instrument, locked, holder", instrument, "Shake", true, {{key, holder}}, {}},
      {"instrument, holder and more",
       instrument,
       "Shake",
       true,
       {{key, holder}, {undeclared, unparsable}},
       {}},
      {"command, locked, none", instrument, "ResetInstrument", true, {}, wrong},
      {"subscription, locked, none", instrument, "Subscribe_ActualSpeed", true, {}, {}},
      {"getter, locked, none", instrument, "Get_MaximalSpeed", true, {}, {}},
      {"read, locked, other", instrument, "Subscribe_Overview", true, {{key, other}}, {}},
      {"read, locked, holder", instrument, "Get_Warnings", true, {{key, holder}}, {}},
      {"read, locked, unparsable", instrument, "Subscribe_Status", true, {{key, unparsable}}, {}},
      {"read, unlocked, twice",
       instrument,
       "Get_MaximalSpeed",
       false,
       {{key, other}, {key, other}},
       {}},
      {"execution, locked, none", instrument, "Shake_Info", true, {}, {}},
      {"execution, locked, other",
       instrument,
       "ControlTemperature_Result",
       true,
       {{key, other}},
       {}},
      {"execution, locked, unparsable",
       instrument,
       "Shake_Intermediate",
       true,
       {{key, unparsable}},
       invalid},
  };

  for (const auto& c : cases) {
    const auto got = refusal(c.rule, c.call, c.locked, c.entries);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (!got) continue;
    // Compared first, and fatally: the std::get calls below take the expected error to be of the
    // same kind and would throw otherwise.
    ASSERT_EQ(got->index(), c.expected->index()) << c.name << ": " << message_of(*got);
    if (const auto* framework = std::get_if<FrameworkError>(&*got)) {
      EXPECT_EQ(framework->type, std::get<FrameworkError>(*c.expected).type) << c.name;
    } else {
      // The table expects two kinds of error, so what is not a framework error here is a defined
      // execution error. Message texts are not compared.
      EXPECT_EQ(std::get<DefinedExecutionError>(*got).identifier,
                std::get<DefinedExecutionError>(*c.expected).identifier)
          << c.name;
    }
  }
}

}  // namespace
}  // namespace zelvo::sila
