/*
 * Runs tables of command arguments through the readers for text, byte lists and booleans, then
 * checks reply handles and invoke keys. Each table row becomes a CommandCall, a reader pulls one
 * key out of it, and the result is flattened to a string, so values, refusals and absent options
 * compare the same way. The expected refusals are full texts, so a change of wording in a reader
 * shows up here. The reply tests count deliveries through a callback, and the key tests compare
 * encoded digits.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/channel/channel.h"
#include "shell/command.h"

namespace till::shell {
namespace {

// The null app handle and empty reply handle suffice because the reader tests look just at the
// name and the arguments.
CommandCall call_with(std::string name, CommandArgs args) {
  return CommandCall{std::move(name), std::move(args), "main", "main", AppHandle(nullptr), ReplyHandle()};
}

// The braces decide the JSON kind: {1, 2} becomes an array, while {{"a", 1}}, a list of
// string-keyed pairs, becomes an object. The refusals expected below name them "array" and
// "object".
const Json object_args = {{"text", "  as is "}, {"empty", ""}, {"null", nullptr}, {"number", 5},
                          {"flag", true},       {"list", {1, 2}}, {"map", {{"a", 1}}}};

struct ReaderCase {
  const char* what;
  CommandArgs args;
  const char* key;
  // Text values keep their JSON quotes here, so an empty string is written "\"\"" and cannot be
  // confused with "absent".
  std::string expected;  // the value as JSON text, or the refusal
};

// Rows for arguments that are not a JSON object. Raw bytes get a refusal of their own, while an
// array or a bare string counts as an object lacking the key. The byte refusal names `text`, so
// the rows fit only readers asked for that key.
std::vector<ReaderCase> raw_and_shape_cases(const char* missing_text) {
  return {
      {"raw bytes", std::vector<std::uint8_t>{1, 2}, "text",
       "invalid args `text` for command `cmd`: command cmd expected a value for key text but the IPC call "
       "used a bytes payload"},
      {"arguments an array", Json::array({1, 2}), "text", missing_text},
      {"arguments a string", Json("text"), "text", missing_text},
  };
}

// Flattens a reader's result to one string. A refusal comes back as its bare text and a value as
// JSON, so the text abc gives "\"abc\"" and bytes 1 and 2 give "[1,2]". An empty optional gives
// the unquoted word absent, which differs from a text value "absent" because that one keeps its
// quotes.
template <typename T>
std::string outcome(const Result<T>& result) {
  if (!result) return result.error();
  // The branches must be chosen at compile time: a string has no has_value() and an optional has
  // no bytes(), so a plain if would not compile for every T.
  if constexpr (std::is_same_v<T, ByteList>) return Json(std::vector<std::uint8_t>(result->bytes().begin(), result->bytes().end())).dump();
  else if constexpr (std::is_same_v<T, std::string>) return Json(*result).dump();
  else return result->has_value() ? Json(**result).dump() : "absent";
}

template <typename Read>
void check_cases(const std::vector<ReaderCase>& cases, Read read) {
  for (const auto& c : cases) {
    const auto call = call_with("cmd", c.args);
    // The row's label is printed on a mismatch, since all rows share this line.
    EXPECT_EQ(outcome(read(call, c.key)), c.expected) << c.what;
  }
}

constexpr const char* missing_text =
    "invalid args `text` for command `cmd`: command cmd missing required key text";

TEST(ArgumentReaders, RequiredText) {
  auto cases = raw_and_shape_cases(missing_text);
  cases.insert(cases.end(), {
      {"taken unchanged", object_args, "text", "\"  as is \""},
      {"empty string", object_args, "empty", "\"\""},
      {"absent", object_args, "missing",
       "invalid args `missing` for command `cmd`: command cmd missing required key missing"},
      {"null", object_args, "null",
       "invalid args `null` for command `cmd`: invalid type: null, expected a string"},
      {"number", object_args, "number",
       "invalid args `number` for command `cmd`: invalid type: integer `5`, expected a string"},
      {"list", object_args, "list", "invalid args `list` for command `cmd`: invalid type: array, expected a string"},
  });
  check_cases(cases, read_required_text);
}

// A missing key, a null and arguments that are no object all read as absent, but a wrong type is
// still refused rather than dropped. Raw bytes are refused too, even when the payload is empty.
TEST(ArgumentReaders, OptionalText) {
  check_cases(
      {
          {"raw bytes", std::vector<std::uint8_t>{}, "text",
           "invalid args `text` for command `cmd`: command cmd expected a value for key text but the IPC call "
           "used a bytes payload"},
          {"arguments no object", Json::array({1}), "text", "absent"},
          {"absent", object_args, "missing", "absent"},
          {"null", object_args, "null", "absent"},
          {"empty string is given", object_args, "empty", "\"\""},
          {"text", object_args, "text", "\"  as is \""},
          {"boolean", object_args, "flag",
           "invalid args `flag` for command `cmd`: invalid type: boolean `true`, expected a string"},
          {"object", object_args, "map", "invalid args `map` for command `cmd`: invalid type: object, expected a string"},
      },
      read_optional_text);
}

// Elements must be integers from 0 to 255. The refusal separates kind from range: 256 and -1 are
// an "invalid value", while 1.5 and "1" are an "invalid type". Spelling counts as well: 1e2 is
// refused as floating point 100.0 although it equals 100. The string of 1048576 letters is quoted
// up to 100 of them plus an ellipsis, which keeps the refusal short whatever the page sends.
TEST(ArgumentReaders, ByteList) {
  const auto with = [](Json data) { return Json{{"data", std::move(data)}}; };
  const std::string prefix = "invalid args `data` for command `cmd`: ";
  check_cases(
      {
          {"raw bytes", std::vector<std::uint8_t>{7}, "data",
           prefix + "command cmd expected a value for key data but the IPC call used a bytes payload"},
          {"arguments no object", Json::array({1, 2}), "data", prefix + "command cmd missing required key data"},
          {"absent", Json::object(), "data", prefix + "command cmd missing required key data"},
          {"bytes in order", with(Json::array({0, 255, 27, 64})), "data", "[0,255,27,64]"},
          {"empty list", with(Json::array()), "data", "[]"},
          {"parsed from page text", Json::parse(R"({"data":[1,2,3]})"), "data", "[1,2,3]"},
          {"a string", with("abc"), "data", prefix + "invalid type: string \"abc\", expected an array of byte values"},
          {"a huge string, quoted in part", with(std::string(1 << 20, 'a')), "data",
           prefix + "invalid type: string \"" + std::string(100, 'a') + "…\", expected an array of byte values"},
          {"null", with(nullptr), "data", prefix + "invalid type: null, expected an array of byte values"},
          {"256", with(Json::array({1, 256})), "data", prefix + "invalid value: integer `256`, expected a byte value from 0 to 255"},
          {"-1", with(Json::array({-1})), "data", prefix + "invalid value: integer `-1`, expected a byte value from 0 to 255"},
          {"1.5", with(Json::array({1.5})), "data",
           prefix + "invalid type: floating point `1.5`, expected a byte value from 0 to 255"},
          {"written with an exponent", Json::parse(R"({"data":[1e2]})"), "data",
           prefix + "invalid type: floating point `100.0`, expected a byte value from 0 to 255"},
          {"a string element", with(Json::array({"1"})), "data",
           prefix + "invalid type: string \"1\", expected a byte value from 0 to 255"},
          {"huge", Json::parse(R"({"data":[18446744073709551615]})"), "data",
           prefix + "invalid value: integer `18446744073709551615`, expected a byte value from 0 to 255"},
          // JSON keeps integers beyond 64 bits as floats; they are still integers out of range.
          {"beyond 64 bits", Json::parse(R"({"data":[18446744073709552000]})"), "data",
           prefix + "invalid value: integer `18446744073709552000`, expected a byte value from 0 to 255"},
          {"far beyond 64 bits", Json::parse(R"({"data":[1000000000000000000000000000000]})"), "data",
           prefix + "invalid value: integer `1000000000000000000000000000000`, expected a byte value from 0 to 255"},
          {"far below", Json::parse(R"({"data":[-100000000000000000000]})"), "data",
           prefix + "invalid value: integer `-100000000000000000000`, expected a byte value from 0 to 255"},
      },
      read_byte_list);
}

// Nothing is coerced: 1 and "x" are refused instead of counting as true. A given false stays
// distinct from absent.
TEST(ArgumentReaders, OptionalBool) {
  const std::string prefix = "invalid args `flag` for command `cmd`: ";
  check_cases(
      {
          {"raw bytes", std::vector<std::uint8_t>{1}, "flag",
           prefix + "command cmd expected a value for key flag but the IPC call used a bytes payload"},
          {"arguments no object", Json(3), "flag", "absent"},
          {"absent", Json::object(), "flag", "absent"},
          {"null", Json{{"flag", nullptr}}, "flag", "absent"},
          {"true", Json{{"flag", true}}, "flag", "true"},
          {"false", Json{{"flag", false}}, "flag", "false"},
          {"a string", Json{{"flag", "x"}}, "flag", prefix + "invalid type: string \"x\", expected a boolean"},
          {"a number", Json{{"flag", 1}}, "flag", prefix + "invalid type: integer `1`, expected a boolean"},
      },
      read_optional_bool);
}

// The rejection through the copy comes first and settles the shared answer, so the later
// resolve(1) on the original and the second rejection are dropped without an error.
TEST(ReplyHandle, CopiesShareOneAnswerAndOnlyTheFirstGetsThrough) {
  std::vector<Reply> delivered;
  ReplyHandle reply([&](Reply r) { delivered.push_back(std::move(r)); });
  const ReplyHandle copy = reply;
  EXPECT_FALSE(copy.answered());
  copy.reject("no");
  reply.resolve(1);
  copy.reject("again");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_FALSE(delivered[0].ok);
  EXPECT_EQ(delivered[0].value, "no");
  EXPECT_TRUE(reply.answered());
}

// Eight threads answer through their own copies, odd numbers resolving and even ones rejecting, so
// either kind may win. The callback runs on the winning worker, not on the thread that made the
// handle, which is why both variables it writes are atomic.
TEST(ReplyHandle, AnsweredOnceWhenManyThreadsRace) {
  std::atomic<int> deliveries{0};
  std::atomic<std::thread::id> answered_on;
  ReplyHandle reply([&](Reply) {
    ++deliveries;
    answered_on = std::this_thread::get_id();
  });
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([reply, i] { i % 2 ? reply.resolve(i) : reply.reject("failed"); });
  }
  // Joining first guarantees that every attempt is over before the count is read; a second
  // delivery could otherwise slip in after the check.
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(deliveries.load(), 1);
  EXPECT_NE(answered_on.load(), std::this_thread::get_id());
}

// answered() stays false even after resolve() here, so it does not tell whether someone tried to
// answer.
TEST(ReplyHandle, WithoutADelivererAnsweringDoesNothing) {
  ReplyHandle reply;
  reply.resolve(nullptr);
  EXPECT_FALSE(reply.answered());
}

// Each group of four bytes becomes five base-85 digits, padded with zeros. The second group is 85,
// or 1 * 85 + 0, and gives "00010"; the third, 0x12345678, is 305419896, and dividing by 85^4
// (52200625) gives the leading digit 5.
TEST(InvokeKey, TwentyDigitsBigEndianMostSignificantFirst) {
  std::array<std::uint8_t, 16> bytes{};
  EXPECT_EQ(channel::encode_invoke_key(bytes), "00000000000000000000");
  bytes = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 85, 0x12, 0x34, 0x56, 0x78, 0x80, 0, 0, 0};
  EXPECT_EQ(channel::encode_invoke_key(bytes), "|NsC0000105:RtLfB-mh");
}

// Five digits can hold four bytes only from base 85 up: 85^5 is 4437053125, above 2^32, while 84^5
// falls short. The last check relies on two random keys not coinciding.
TEST(InvokeKey, MadeFromRandomBytesInThe85Digits) {
  EXPECT_EQ(channel::key_digits.size(), 85u);
  const auto first = channel::make_invoke_key();
  ASSERT_EQ(first.size(), 20u);
  for (char c : first) EXPECT_NE(channel::key_digits.find(c), std::string_view::npos) << c;
  EXPECT_NE(channel::make_invoke_key(), first);
}

}  // namespace
}  // namespace till::shell
