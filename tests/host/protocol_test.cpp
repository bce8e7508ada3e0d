// The frames between the service and a printer host: built, taken off a stream in pieces, read
// field by field, and refused when they break the protocol.

#include "host/PrinterHostProtocol.h"

#include <gtest/gtest.h>

#include <string>

namespace fb {
namespace {

using namespace std::string_literals;

TEST(PrinterHostFrames, AreLengthKindAndFieldsInLittleEndian) {
  const std::string frame = TFrameWriter(TPrinterHostCall::WriteCommand)
                                .Number(43)
                                .Number(0x01020304)
                                .Text("A\0B"s)
                                .Byte(0xFF)
                                .Frame();
  EXPECT_EQ(frame,
            "\x11\0\0\0"s
            "W"
            "\x2b\0\0\0"s
            "\x04\x03\x02\x01"
            "\x03\0\0\0"s
            "A\0B"s
            "\xff");
}

TEST(PrinterHostFrames, AreTakenWholeFromAStreamThatArrivesInPieces) {
  const std::string first = TFrameWriter(TPrinterHostCall::Load).Text("lib.so").Frame();
  const std::string second = TFrameWriter(TPrinterHostCall::Unload).Frame();
  const std::string stream = first + second;
  std::string buffer;
  std::vector<std::string> payloads;
  for (const char byte : stream) {
    buffer += byte;
    while (auto payload = TakeFrame(buffer))
      payloads.push_back(*payload);
  }
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0], first.substr(4));
  EXPECT_EQ(payloads[1], "U");
  EXPECT_TRUE(buffer.empty());

  // Two frames that arrive at once come out one at a time.
  buffer = stream;
  EXPECT_EQ(TakeFrame(buffer), first.substr(4));
  EXPECT_EQ(TakeFrame(buffer), "U");
  EXPECT_EQ(TakeFrame(buffer), std::nullopt);
}

TEST(PrinterHostFrames, FieldsAreReadInOrder) {
  const std::string frame = TFrameWriter(TPrinterHostCall::Load)
                                .Byte(1)
                                .Byte(7)
                                .Text("")
                                .Number(static_cast<uint32_t>(-5))
                                .Frame();
  TFrameReader reader(std::string_view(frame).substr(4));
  EXPECT_EQ(reader.Call(), TPrinterHostCall::Load);
  EXPECT_NO_THROW(reader.Expect(TPrinterHostCall::Load));
  EXPECT_EQ(reader.Byte(), 1);
  EXPECT_EQ(reader.Byte(), 7);
  EXPECT_EQ(reader.Text(), "");
  EXPECT_EQ(reader.SignedNumber(), -5);
  EXPECT_NO_THROW(reader.End());
}

TEST(PrinterHostFrames, WhatBreaksTheProtocolIsRefused) {
  const struct {
    const char* Name;
    std::string Stream;
    uint32_t MaxPayload;
  } streams[] = {
      {"an empty frame", "\0\0\0\0"s, kMaxPrinterHostPayload},
      {"a length over the bound",
       "\x01\x00\x00\x05"s
       "L",
       kMaxPrinterHostPayload},
      {"a length over a bound of 4", "\x05\0\0\0L"s, 4},
  };
  for (const auto& s : streams) {
    std::string buffer = s.Stream;
    EXPECT_THROW(TakeFrame(buffer, s.MaxPayload), EPrinterHostProtocolError) << s.Name;
  }

  const std::string cutText = "L\x09\0\0\0abc"s;  // a text of 9 bytes with 3 there
  TFrameReader reader(cutText);
  EXPECT_THROW(reader.Text(), EPrinterHostProtocolError);
  const std::string cutNumber = "I\x01\x02"s;
  TFrameReader numbers(cutNumber);
  EXPECT_THROW(numbers.Number(), EPrinterHostProtocolError);
  const std::string extra = "C\x01\0\0\0\xff"s;
  TFrameReader leftOver(extra);
  leftOver.Number();
  EXPECT_THROW(leftOver.End(), EPrinterHostProtocolError);
  // A reply of another kind than its call: the host and the service are out of step.
  const std::string reply = "W"s;
  EXPECT_THROW(TFrameReader(reply).Expect(TPrinterHostCall::InitComm), EPrinterHostProtocolError);
}

}  // namespace
}  // namespace fb
