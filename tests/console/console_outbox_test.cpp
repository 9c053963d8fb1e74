/*
 * Plays the event loop and a slow writer against a console_outbox to check what is kept, what is
 * lost and where the loss is noted. Entries gather in a batch, and a hand-over moves the batch to
 * the pending text. Once an entry finds no room, it and its successors are only counted, until a
 * hand-over finds the writer holding nothing and adds a note with the count. The writer is
 * simulated with plain strings, so each script fixes the exact order of events.
 */
#include "src/console/console_outbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruelle::console {
namespace {

// One fixed time for every note, so that its text can be predicted.
const local_time noon{2024, 5, 1, 12, 0, 0, 123456};

// Built with the same function that formats notes elsewhere, so these tests check the place and
// count of a note, not its wording. A note for one entry is 80 bytes here, more than most limits
// below: it is written whatever the limit, and then leaves no room until the writer is done with
// it.
std::string note(std::uint64_t count, console_stream stream = console_stream::output) {
  std::string text;
  append_lost_note(text, noon, count, stream);
  return text;
}

// One step of a script played against an outbox and a simulated writer:
//   add    the event loop adds `text` as one entry; `kept` is whether it must be kept
//   hand   the event loop hands its batch over
//   take   the writer takes everything pending and starts writing it
//   done   the writer has written everything it took
enum class op { add, hand, take, done };
struct step {
  op what;
  std::string text = {};
  // Read only for `add`; the other steps leave it alone.
  bool kept = true;
};

step add(std::string text, bool kept = true) { return {op::add, std::move(text), kept}; }
const step hand{op::hand};
const step take{op::take};
const step done{op::done};

// For example, with a limit of 10 and "12345\n" being written, 4 bytes are left. "abcd\n" needs 5
// and is lost; "x\n" would fit but is lost too, since keeping it would hide the gap before it;
// "y\n" follows, which makes 3.
TEST(console_outbox, keeps_whole_entries_within_the_limit_and_notes_how_many_it_lost) {
  struct row {
    const char* name;
    // In bytes, for the batch, the pending text and the text being written together.
    std::size_t limit;
    std::vector<step> script;
    std::string written;       // what the writer wrote, pending and in writing included
    std::uint64_t lost_after;  // entries counted and not yet noted at the end
  } rows[] = {
      {"entries within the limit are kept in order",
       100,
       {add("a\n"), add("b\n"), hand, take, done, add("c\n"), hand},
       "a\nb\nc\n",
       0},
      {"an entry exactly filling the room is kept", 6, {add("12345\n"), hand}, "12345\n", 0},
      {"an entry that would pass the limit is lost whole",
       10,
       {add("12345\n"), hand, take, add("abcdef\n", false), hand},
       "12345\n",
       1},
      {"once one is lost, every later entry is, even one that fits",
       10,
       {add("12345\n"), hand, take, add("abcd\n", false), add("x\n", false), hand, add("y\n", false)},
       "12345\n",
       3},
      {"the room counts what the writer has yet to take",
       10,
       {add("1234\n"), hand, add("1234\n"), add("1\n", false), hand},
       "1234\n1234\n",
       1},
      {"the room counts what the writer is writing",
       10,
       {add("1234\n"), hand, take, add("1234\n"), hand, add("12\n", false), hand},
       "1234\n1234\n",
       1},
      {"the room is worked out again at each hand-over",
       10,
       {add("1234\n"), hand, take, done, hand, add("123456789\n"), hand},
       "1234\n123456789\n",
       0},
      {"... and not before: a writer that caught up is seen at the next one",
       10,
       {add("1234\n"), hand, take, done, add("123456789\n", false), hand},
       "1234\n" + note(1),
       0},
      {"no note while the writer still holds what came before the gap",
       10,
       {add("12345\n"), hand, take, add("abcdef\n", false), hand, add("z\n", false), hand},
       "12345\n",
       2},
      {"the hand-over that finds the writer holding nothing ends the gap with the note",
       10,
       {add("12345\n"), hand, take, add("abcdef\n", false), hand, done, hand},
       "12345\n" + note(1),
       0},
      {"entries after the note are kept again",
       200,
       {add("12345\n"), hand, add(std::string(300, 'x'), false), add("lost\n", false), take, done, hand,
        add("after\n"), hand},
       "12345\n" + note(2) + "after\n",
       0},
      {"a gap within one batch, the writer holding nothing: the note follows the batch's entries",
       10,
       {add("12345\n"), add("abcdef\n", false), add("ghi\n", false), hand},
       "12345\n" + note(2),
       0},
      {"a long stall counts every entry", 4,
       [] {
         std::vector<step> s{add("abc\n"), hand, take};
         for (int i = 0; i < 1000; ++i) s.push_back(add("entry\n", false));
         // The first hand-over finds the writer still busy and must keep counting; only the one
         // after `done` may write the note.
         s.insert(s.end(), {hand, done, hand});
         return s;
       }(),
       "abc\n" + note(1000), 0},
      {"the note itself passes the limit: entries wait for room again",
       50,
       {add("1234\n"), hand, take, add(std::string(49, 'x'), false), done, hand, add("small\n", false), hand, take,
        done, hand},
       "1234\n" + note(1) + note(1),
       0},
  };
  for (const auto& r : rows) {
    console_outbox box(console_stream::output, r.limit);
    // The three stages of the text on its way out: handed over, taken by the writer, written.
    std::string pending, writing, written;
    for (std::size_t i = 0; i < r.script.size(); ++i) {
      const step& s = r.script[i];
      switch (s.what) {
        case op::add:
          EXPECT_EQ(box.add([&](std::string& out) { out += s.text; }), s.kept) << r.name << ", step " << i;
          break;
        case op::hand:
          // The outbox sees the pending text itself but must be told how much the writer is still
          // writing. It works out the room for the next batch from both, so a `done` step has no
          // effect on add() until the next hand-over.
          box.hand_over(pending, writing.size(), [] { return noon; });
          break;
        case op::take:
          writing += pending;
          pending.clear();
          break;
        case op::done:
          written += writing;
          writing.clear();
          break;
      }
    }
    // Joined from oldest to newest, so text still under way counts as output in its right order.
    EXPECT_EQ(written + writing + pending, r.written) << r.name;
    EXPECT_EQ(box.lost(), r.lost_after) << r.name;
    // Every script ends with a hand-over or with a lost entry, so nothing may be left in the
    // batch.
    EXPECT_EQ(box.size(), 0u) << r.name;
  }
}

TEST(console_outbox, hand_over_says_whether_it_handed_anything) {
  console_outbox box(console_stream::error, 100);
  std::string pending;
  EXPECT_FALSE(box.hand_over(pending, 0, [] { return noon; }));
  box.add([](std::string& out) { out += "x\n"; });
  EXPECT_TRUE(box.hand_over(pending, 0, [] { return noon; }));
  // The result speaks of this call alone: `pending` still holds "x\n", but nothing was added to
  // it.
  EXPECT_FALSE(box.hand_over(pending, 0, [] { return noon; }));
  EXPECT_EQ(pending, "x\n");
}

TEST(console_outbox, a_lost_entry_is_not_written_out_while_a_gap_is_open) {
  // With room for a single byte the first entry, 5 bytes long, already opens the gap.
  console_outbox box(console_stream::output, 1);
  int calls = 0;
  auto entry = [&](std::string& out) {
    ++calls;
    out += "long\n";
  };
  EXPECT_FALSE(box.add(entry));
  EXPECT_FALSE(box.add(entry));
  EXPECT_EQ(calls, 1);  // the first is made and found too long; the second is not made
  EXPECT_EQ(box.lost(), 2u);
}

TEST(console_outbox, standard_error_notes_lost_reports) {
  console_outbox box(console_stream::error, 4);
  std::string pending;
  // The report is 20 bytes against a limit of 4. Nothing is pending or being written, so the next
  // hand-over closes the gap at once, with a note as its whole output.
  box.add([](std::string& out) { out += "ERROR - long report\n"; });
  box.hand_over(pending, 0, [] { return noon; });
  EXPECT_EQ(pending, note(1, console_stream::error));
}

}  // namespace
}  // namespace ruelle::console
