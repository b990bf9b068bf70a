/*
 * Runs the printer listing, the default and by-name lookups and the text conversion against a fake
 * spooler, so that statuses, names and failures can be set by hand. A test sets the fake's fields,
 * enumerate_printers asks it for the entries, and printer_from_info turns one entry into a
 * PrinterRecord. The fake also counts enumeration calls and can fail at chosen steps, which shows
 * that a failing spooler gives empty results and not errors.
 */
#include "receipts/printers.h"

#include <gtest/gtest.h>

#include "receipts/spooler_fake.h"

namespace till::receipts {
namespace {

PrinterEntry printer(std::u16string name, std::uint32_t status = 0) {
  PrinterEntry entry;
  entry.printer_name = std::move(name);
  entry.status = status;
  return entry;
}

TEST(StatusReasons, ReasonsAndStateFromStatusBits) {
  struct Case {
    std::uint32_t status;
    std::vector<std::string> reasons;
    PrinterState state;
  };
  // Reasons come in ascending bit order, however the case writes them: 0x1000000 | 0x800000 lists
  // server_unknown, bit 23, before power_save, bit 24. The state is one pick among the bits: 0x1 |
  // 0x400 is both paused and printing and gives Printing, while 0x1 | 0x10 gives Paused. The bit
  // 0x2000000 lies beyond the table and adds no reason, yet the state is Unknown, not the Ready of
  // a zero status.
  const Case cases[] = {
      {0x0, {"none"}, PrinterState::Ready},
      {0x80 | 0x100, {"offline", "io_active"}, PrinterState::Offline},
      {0x1 | 0x400, {"paused", "printing"}, PrinterState::Printing},
      {0x2 | 0x4000, {"error", "processing"}, PrinterState::Ready},
      {0x1 | 0x10, {"paused", "paper_out"}, PrinterState::Paused},
      {0x8, {"paper_jam"}, PrinterState::Paused},
      {0x4, {"pending_deletion"}, PrinterState::Offline},
      {0x1000, {"not_available"}, PrinterState::Offline},
      {0x400000, {"door_open"}, PrinterState::Offline},
      {0x20000, {"toner_low"}, PrinterState::Unknown},
      {0x2000000, {"none"}, PrinterState::Unknown},
      {0x1000000 | 0x800000, {"server_unknown", "power_save"}, PrinterState::Unknown},
  };
  for (const Case& c : cases) {
    FakeSpooler spooler;
    spooler.printers = {printer(u"P", c.status)};
    const PrinterEnumeration printers = enumerate_printers(spooler);
    ASSERT_EQ(printers.count(), 1u);
    const PrinterRecord record = printer_from_info(spooler, printers.entries()[0]);
    EXPECT_EQ(record.status_reasons, c.reasons) << std::hex << c.status;
    EXPECT_EQ(record.state, c.state) << std::hex << c.status;
  }
}

TEST(StatusReasons, EveryTableRowButTheFirstNamesItsBit) {
  std::vector<std::string> all;
  for (std::size_t i = 1; i < status_reason_table.size(); ++i) {
    const StatusReason& row = status_reason_table[i];
    // Row 1 has mask 0x1, row 2 has 0x2, and so on; row 0 has no place in this rule, which is why
    // the loop starts at 1.
    EXPECT_EQ(row.mask, 1u << (i - 1));
    EXPECT_EQ(status_reasons_from_bits(row.mask), std::vector<std::string>{std::string(row.name)});
    all.emplace_back(row.name);
  }
  // 0x1FFFFFF sets bits 0 to 24. A row added for bit 25 would be in `all` but not in the result,
  // so this constant must grow with the table.
  EXPECT_EQ(status_reasons_from_bits(0x1FFFFFF), all);
}

TEST(PrinterRecord, BuiltFromAnEntry) {
  FakeSpooler spooler;
  PrinterEntry entry = printer(u"Kitchen \u00e9 \U0001F9FE", 0x400);
  entry.port_name = u"USB001";
  entry.driver_name = u"Generic / Text Only";
  entry.comment = u"by the grill";
  entry.location = u"back";
  entry.print_processor = u"winprint";
  entry.datatype = u"RAW";
  entry.attributes = 0x8 | 0x40;
  spooler.printers = {entry};
  spooler.default_name = u"Kitchen \u00e9 \U0001F9FE";

  // The enumeration is a temporary, but it lives until the end of this full expression, so the
  // entry can still be read while the record is built.
  const PrinterRecord record = printer_from_info(spooler, enumerate_printers(spooler).entries()[0]);
  // Filled by position: the first nine members are text, so swapping two of them in the struct
  // would still compile. The fourth is empty because the entry sets nothing for it.
  const PrinterRecord expected{"Kitchen \xc3\xa9 \xf0\x9f\xa7\xbe",
                               "Kitchen \xc3\xa9 \xf0\x9f\xa7\xbe",
                               "Generic / Text Only",
                               "",
                               "USB001",
                               "winprint",
                               "RAW",
                               "by the grill",
                               "back",
                               {"printing"},
                               true,
                               true,
                               PrinterState::Printing};
  EXPECT_EQ(record, expected);
  EXPECT_EQ(spooler.last_enumerate_flags, 0x6u);
}

TEST(PrinterRecord, NullTextsAreEmptyAndSurrogatesAreReplaced) {
  FakeSpooler spooler;
  // One lone surrogate becomes one U+FFFD and its neighbours are kept: D83D followed by B gives
  // the replacement and then B, not a swallowed letter.
  PrinterEntry lone_high = printer(std::u16string{u'A', char16_t{0xD83D}, u'B'});
  PrinterEntry lone_low = printer(std::u16string{char16_t{0xDE00}, u'C'});
  PrinterEntry high_at_end = printer(std::u16string{u'D', char16_t{0xD83D}});
  PrinterEntry no_name;  // every text null
  spooler.printers = {lone_high, lone_low, high_at_end, no_name};
  const PrinterEnumeration printers = enumerate_printers(spooler);
  ASSERT_EQ(printers.count(), 4u);
  // The literal is split because a hex escape takes as many hex digits as follow; written
  // together, B would be read as part of \xbd.
  EXPECT_EQ(printer_from_info(spooler, printers.entries()[0]).name, "A\xef\xbf\xbd" "B");
  EXPECT_EQ(printer_from_info(spooler, printers.entries()[1]).name, "\xef\xbf\xbd" "C");
  EXPECT_EQ(printer_from_info(spooler, printers.entries()[2]).name, "D\xef\xbf\xbd");
  const PrinterRecord empty = printer_from_info(spooler, printers.entries()[3]);
  EXPECT_EQ(empty, (PrinterRecord{"", "", "", "", "", "", "", "", "", {"none"}, false, false,
                                  PrinterState::Ready}));
}

TEST(WideText, RoundTripsAndTerminates) {
  const std::string text = "Caf\xc3\xa9 \xf0\x9f\xa7\xbe";
  const std::vector<char16_t> wide = to_wide_string(text);
  // U+1F9FE lies above U+FFFF and takes two units: 0x1F9FE - 0x10000 = 0xF9FE, whose upper ten
  // bits 0x3E give D83E and whose lower ten bits 0x1FE give DDFE. The closing 0 belongs to the
  // vector, so data() can be passed on as a terminated string.
  EXPECT_EQ(wide, (std::vector<char16_t>{u'C', u'a', u'f', 0xE9, u' ', 0xD83E, 0xDDFE, 0}));
  EXPECT_EQ(wide_to_string(wide.data()), text);
  EXPECT_EQ(to_wide_string(""), std::vector<char16_t>{0});
  EXPECT_EQ(wide_to_string(nullptr), "");
  // A NUL inside the text is kept; reading back stops there.
  EXPECT_EQ(to_wide_string(std::string("a\0b", 3)), (std::vector<char16_t>{u'a', 0, u'b', 0}));
}

TEST(Enumeration, TwoCallsAndTheirFailures) {
  FakeSpooler spooler;
  EXPECT_EQ(enumerate_printers(spooler).count(), 0u);
  EXPECT_EQ(spooler.enumerate_calls, 1);  // no printers: the size query is the answer

  spooler.printers = {printer(u"A"), printer(u"B")};
  spooler.enumerate_calls = 0;
  const PrinterEnumeration both = enumerate_printers(spooler);
  EXPECT_EQ(spooler.enumerate_calls, 2);
  ASSERT_EQ(both.count(), 2u);
  EXPECT_EQ(wide_to_string(both.entries()[1].printer_name), "B");

  // Now the size query works and the call that fills the buffer fails. The result is an empty
  // enumeration, so both lookups below simply find nothing.
  spooler.fail_filled_enumeration = true;
  spooler.enumerate_calls = 0;
  const PrinterEnumeration failed = enumerate_printers(spooler);
  EXPECT_EQ(failed.count(), 0u);
  EXPECT_TRUE(failed.entries().empty());
  EXPECT_EQ(spooler.enumerate_calls, 2);  // no third try
  EXPECT_FALSE(find_printer_by_name(spooler, "A"));
  EXPECT_FALSE(find_default_printer(spooler));

  spooler.fail_filled_enumeration = false;
  spooler.cannot_enumerate = true;
  spooler.enumerate_calls = 0;
  EXPECT_EQ(enumerate_printers(spooler).count(), 0u);
  EXPECT_EQ(spooler.enumerate_calls, 1);
}

TEST(DefaultPrinter, Rules) {
  FakeSpooler spooler;
  EXPECT_FALSE(find_default_printer(spooler));  // no printers

  spooler.printers = {printer(u"Receipt A"), PrinterEntry{}, printer(u"Receipt B")};
  EXPECT_FALSE(find_default_printer(spooler));  // printers but no default
  EXPECT_FALSE(printer_from_info(spooler, enumerate_printers(spooler).entries()[0]).is_default);

  // The default comes second; names share their beginning.
  spooler.default_name = u"Receipt B";
  const auto found = find_default_printer(spooler);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Receipt B");
  EXPECT_TRUE(found->is_default);
  const PrinterEnumeration printers = enumerate_printers(spooler);
  EXPECT_FALSE(printer_from_info(spooler, printers.entries()[0]).is_default);
  EXPECT_FALSE(is_default_printer(spooler, nullptr));
  EXPECT_FALSE(is_default_printer(spooler, u"Receipt"));
  EXPECT_FALSE(is_default_printer(spooler, u"Receipt B2"));
  EXPECT_FALSE(is_default_printer(spooler, u"receipt b"));

  // The size query works but the copy fails: nothing matches.
  spooler.fail_default_name_copy = true;
  EXPECT_FALSE(is_default_printer(spooler, u"Receipt B"));
  EXPECT_FALSE(find_default_printer(spooler));

  // A default name that is not among the printers.
  spooler.fail_default_name_copy = false;
  spooler.default_name = u"Gone";
  EXPECT_FALSE(find_default_printer(spooler));
}

TEST(FindByName, ExactAndCaseSensitive) {
  FakeSpooler spooler;
  EXPECT_FALSE(find_printer_by_name(spooler, "Receipt"));  // no printers
  // The two entries named Receipt differ in status: 0x80 gives Offline and 0 gives Ready, so the
  // state tells which one was returned.
  spooler.printers = {printer(u"Receipt", 0x80), printer(u"Receipt", 0), PrinterEntry{},
                      printer(u"Kitchen")};
  const auto first = find_printer_by_name(spooler, "Receipt");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->state, PrinterState::Offline);  // the first of two with that name
  ASSERT_TRUE(find_printer_by_name(spooler, "Kitchen"));
  for (const char* miss : {"receipt", "Receipt ", " Receipt", "Recei", "Kitchen\n"}) {
    EXPECT_FALSE(find_printer_by_name(spooler, miss)) << miss;
  }
  // Only an entry without a name matches the empty text.
  const auto unnamed = find_printer_by_name(spooler, "");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->name, "");
}

TEST(FindByName, AnyNameGivesARecordOrNothing) {
  FakeSpooler spooler;
  spooler.printers = {printer(u"P")};
  // 2^20 letters that begin with the whole name of the only printer, so a comparison that stops at
  // the shorter text would match wrongly.
  const std::string huge(1 << 20, 'P');
  const std::string odd_bytes("\xff\xfe\x00\xc3", 4);
  // The last name is the three-byte form of the surrogate D800, which is not valid UTF-8.
  // Malformed names must end as a plain miss.
  for (const std::string& name : {huge, odd_bytes, std::string("\xed\xa0\x80")}) {
    EXPECT_FALSE(find_printer_by_name(spooler, name));
  }
}

}  // namespace
}  // namespace till::receipts
