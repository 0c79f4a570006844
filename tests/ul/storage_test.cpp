// The C-STORE storage service: the request command it builds, the data set
// after it, and how the response is judged.
#include "ul/Storage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "model/ReportError.h"

#include "tests/ul/PduFixture.h"

using namespace pdu;

namespace {

const char SecondaryCapture[] = "1.2.840.10008.5.1.4.1.1.7";
const char Implicit[] = "1.2.840.10008.1.2";

// Makes the service look as if one context had been negotiated, with no bytes exchanged. The
// proposed and accepted entries share the ID, which ties the accepted one, given no abstract
// syntax here, to its class. The default ID 5 is the one Response writes.
void Associate(PDU_Service& s, const char* abstractSyntax, uint8_t id = 5, const char* syntax = Implicit) {
  PresentationContext proposed;
  proposed.PresentationContextID = id;
  proposed.AbsSyntax.UIDValue = abstractSyntax;
  proposed.TrnSyntax.Add(TransferSyntax(UID(syntax)));
  s.Request().ProposedContexts.Add(proposed);
  PresentationContextAccept accepted;
  accepted.PresentationContextID = id;
  accepted.Result = 0;
  accepted.TrnSyntax.UIDValue = syntax;
  s.AcceptedContexts.Add(accepted);
}

Bytes LE16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes LE32(uint32_t v) { return Cat({LE16(uint16_t(v)), LE16(uint16_t(v >> 16))}); }
// Implicit VR layout: tag, 4-byte length, value, with no VR letters and no padding. Elem(0,
// 0x0120, LE16(1)) is 00 00 20 01 02 00 00 00 01 00.
Bytes Elem(uint16_t group, uint16_t element, const Bytes& value) {
  return Cat({LE16(group), LE16(element), LE32(uint32_t(value.size())), value});
}

// The elements of one implicit VR little endian message, by tag.
std::vector<std::pair<uint32_t, Bytes>> Elements(const Bytes& message) {
  std::vector<std::pair<uint32_t, Bytes>> out;
  for (std::size_t at = 0; at + 8 <= message.size();) {
    uint32_t tag = uint32_t(message[at] | message[at + 1] << 8) << 16 | (message[at + 2] | message[at + 3] << 8);
    uint32_t length = message[at + 4] | message[at + 5] << 8 | message[at + 6] << 16 | uint32_t(message[at + 7]) << 24;
    out.emplace_back(tag, Bytes(message.begin() + at + 8, message.begin() + at + 8 + length));
    at += 8 + length;
  }
  return out;
}

// The value bytes of the PDVs written, message by message (a message ends with control bit 1).
std::vector<Bytes> Messages(const Bytes& wire) {
  // Starts with one open message. Each last fragment opens another, so two messages leave three
  // entries, and the pop_back at the end removes the open one; an empty wire gives none.
  std::vector<Bytes> out(1);
  for (std::size_t at = 0; at + 12 <= wire.size();) {
    uint32_t pdu = uint32_t(wire[at + 2]) << 24 | wire[at + 3] << 16 | wire[at + 4] << 8 | wire[at + 5];
    // Twelve bytes come before the value: 6 of PDU header, 4 of PDV length, the context ID and the
    // control byte. One PDV per PDU is presumed, so a PDU length of 10 leaves 4 value bytes, from
    // at + 12 to at + 16.
    out.back().insert(out.back().end(), wire.begin() + at + 12, wire.begin() + at + 6 + pdu);
    if (wire[at + 11] & 2) out.emplace_back();
    at += 6 + pdu;
  }
  out.pop_back();
  return out;
}

// The caller deletes the result, also after a store has emptied it. Without an instance,
// (0008,0018) is left out and not sent empty.
DICOMDataObject* DataSet(bool withInstance, const char* instance = "1.2.3") {
  auto* data = new DICOMDataObject;
  auto text = [&](uint16_t group, uint16_t element, const std::string& value) {
    VR* vr = new VR(group, element, uint32_t(value.size()), true);
    std::memcpy(vr->Data, value.data(), value.size());
    // Set once more so that an odd text keeps its true length, 5 for "1.2.3"; padding is then left
    // to the code under test.
    vr->Length = uint32_t(value.size());
    data->Push(vr);
  };
  text(0x0008, 0x0016, SecondaryCapture);
  if (withInstance) text(0x0008, 0x0018, instance);
  text(0x0010, 0x0010, "NAME");
  return data;
}

// A response; a status of fewer than two bytes is sent as given, none at all with nullopt.
Bytes Response(uint16_t field, std::optional<Bytes> statusBytes) {
  Bytes body = Cat({Elem(0, 0x0100, LE16(field)), Elem(0, 0x0120, LE16(1))});
  if (statusBytes) body = Cat({body, Elem(0, 0x0900, *statusBytes)});
  // The group length counts the bytes that follow it. With a two-byte status the body is three
  // elements of 10 bytes, so it holds 30 and the command is 42 bytes long.
  Bytes command = Cat({Elem(0, 0, LE32(uint32_t(body.size()))), body});
  // The PDV length adds 2 for the context ID and control byte; 0x03 marks a command and its last
  // fragment.
  return PDU(0x04, Cat({U32(uint32_t(command.size() + 2)), {5, 0x03}, command}));
}

Bytes Response(uint16_t field, uint16_t status) { return Response(field, LE16(status)); }

TEST(Storage, CommandCarriesTheClassInstanceAndMoveOriginator) {
  struct Case {
    const char* name;
    bool instance;
    const char* instanceUID;
    const char* originator;
    bool moveID;
    std::vector<uint32_t> tags;
    Bytes instanceValue, originatorValue;
  } cases[] = {
      {"no instance", false, "", nullptr, false, {0x00000000, 0x00000002, 0x00000100, 0x00000110, 0x00000700, 0x00000800}, {}, {}},
      {"odd instance, odd originator", true, "1.2.3", "ABC", true,
       {0x00000000, 0x00000002, 0x00000100, 0x00000110, 0x00000700, 0x00000800, 0x00001000, 0x00001030, 0x00001031},
       {'1', '.', '2', '.', '3', 0}, {'A', 'B', 'C', ' '}},
      {"even originator", true, "1.2.34", "ABCD", false,
       {0x00000000, 0x00000002, 0x00000100, 0x00000110, 0x00000700, 0x00000800, 0x00001000, 0x00001030},
       {'1', '.', '2', '.', '3', '4'}, {'A', 'B', 'C', 'D'}},
  };
  // Kept across the cases: each has a new service and storage, yet the IDs must go on rising.
  uint16_t previousID = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptService s;
    Associate(s, SecondaryCapture);
    RunTimeClassStorage storage;
    storage.SetUID(UID(SecondaryCapture));
    DICOMDataObject* data = DataSet(c.instance, c.instanceUID);
    VR moveID(0x0000, 0x0110, 1, true);
    static_cast<uint8_t*>(moveID.Data)[0] = 9;
    // A one-byte value, which must go out widened to the two bytes 09 00.
    moveID.Length = 1;
    ASSERT_TRUE(storage.StoreCommand(&s, data, c.moveID ? &moveID : nullptr, c.originator));
    // Sending pops the elements out of the data set, but the object stays the caller's to delete.
    EXPECT_EQ(data->Pop(), nullptr) << "the data set is consumed";
    delete data;
    std::vector<Bytes> messages = Messages(s.Written);
    ASSERT_EQ(messages.size(), 2u);
    auto elements = Elements(messages[0]);
    std::vector<uint32_t> tags;
    for (auto& e : elements) tags.push_back(e.first);
    EXPECT_EQ(tags, c.tags);
    // Element 0 is the group length, so the class is at 1. Its 25 characters get a NUL to make
    // them even; the originator, being text, is padded with a space.
    EXPECT_EQ(elements[1].second, Cat({Text(SecondaryCapture), {0}}));
    EXPECT_EQ(elements[2].second, LE16(0x0001));
    uint16_t id = uint16_t(elements[3].second[0] | elements[3].second[1] << 8);
    EXPECT_EQ(id % 2, 1) << "message IDs are odd draws";
    EXPECT_GT(id, previousID);
    previousID = id;
    EXPECT_EQ(elements[4].second, LE16(0));
    EXPECT_EQ(elements[5].second, LE16(0x0102));
    // The fixed indexes below hold only if the earlier optional elements are there: a row with an
    // originator needs an instance, and one with a move ID needs both.
    if (c.instance) {
      EXPECT_EQ(elements[6].second, c.instanceValue);
    }
    if (c.originator) {
      EXPECT_EQ(elements[7].second, c.originatorValue);
    }
    if (c.moveID) {
      EXPECT_EQ(elements[8].second, Bytes({9, 0}));
    }
    EXPECT_EQ(Elements(messages[1]).front().first, 0x00080016u) << "no group 0002, no group lengths";
  }
}

// Store reduces the answer to yes or no, so even a warning such as 0xB000 counts as not stored;
// StoreWithStatus is the call that tells them apart.
TEST(Storage, StoreSucceedsOnlyOnASuccessfulStoreResponse) {
  struct Case {
    const char* name;
    Bytes reply;
    bool stored;
  } cases[] = {
      {"success", Response(0x8001, 0x0000), true},
      {"warning", Response(0x8001, 0xB000), false},
      {"failure", Response(0x8001, 0xA700), false},
      {"not a C-STORE response", Response(0x8030, 0x0000), false},
      {"no response", {}, false},
      {"abort instead", {0x07, 0, 0, 0, 0, 4, 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptService s;
    Associate(s, SecondaryCapture);
    // Fed before the store, so the reply is ready when Store reads; an empty one acts as a closed
    // connection.
    s.Feed(c.reply);
    RunTimeClassStorage storage;
    storage.SetUID(UID(SecondaryCapture));
    DICOMDataObject* data = DataSet(true);
    EXPECT_EQ(storage.Store(&s, data), c.stored);
    delete data;
  }
}

TEST(Storage, NothingIsSentWithoutAContextOrAService) {
  ScriptService s;
  Associate(s, "1.2.840.10008.5.1.4.1.1.2");
  RunTimeClassStorage storage;
  storage.SetUID(UID(SecondaryCapture));
  DICOMDataObject* data = DataSet(true);
  EXPECT_FALSE(storage.Store(&s, data));
  EXPECT_TRUE(s.Written.empty());
  // The same data set serves again, as the refusal above sent nothing. A null service gives false
  // as well.
  EXPECT_FALSE(storage.Store(nullptr, data));
  delete data;

  // A null data set sends the command alone; the UID given is the one stored.
  ScriptService bare;
  Associate(bare, SecondaryCapture);
  ASSERT_TRUE(storage.StoreCommand(&bare, nullptr));
  EXPECT_EQ(Messages(bare.Written).size(), 1u);
  UID got;
  EXPECT_TRUE(static_cast<CStoreRSP&>(storage).GetUID(got));
  EXPECT_TRUE(got == SecondaryCapture);
}

TEST(Storage, StoreWithStatusGivesTheAnswer) {
  struct Case {
    const char* name;
    Bytes reply;
    bool answered;
    uint16_t status;
    const char* failure;  // in Failure().Describe() when not answered
  } cases[] = {
      {"success", Response(0x8001, 0x0000), true, 0x0000, ""},
      {"warning", Response(0x8001, 0xB000), true, 0xB000, ""},
      {"out of resources", Response(0x8001, 0xA700), true, 0xA700, ""},
      {"not a C-STORE response", Response(0x8030, 0x0000), false, 0x1234,
       "command field 0x8030 in place of C-STORE-RSP"},
      // read as 0 these would pass for success
      {"no status", Response(0x8001, std::nullopt), false, 0x1234, "C-STORE-RSP without a usable status (0000,0900)"},
      {"empty status", Response(0x8001, Bytes{}), false, 0x1234, "C-STORE-RSP without a usable status (0000,0900)"},
      {"no response", {}, false, 0x1234, "connection closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptService s;
    Associate(s, SecondaryCapture);
    s.Feed(c.reply);
    RunTimeClassStorage storage;
    storage.SetUID(UID(SecondaryCapture));
    DICOMDataObject* data = DataSet(true);
    // A value no row answers with, so the checks show that status stays untouched when there is no
    // usable answer.
    uint16_t status = 0x1234;
    DICOMCommandObject response;
    // True means that an answer came, not that the store succeeded: 0xA700 also returns true.
    EXPECT_EQ(storage.StoreWithStatus(&s, data, status, &response), c.answered);
    EXPECT_EQ(status, c.status);
    if (c.answered) {
      EXPECT_EQ(response.GetUInt16(0x0000, 0x0120), 1) << "the whole response is the caller's";
    } else {
      EXPECT_NE(s.Failure().Describe().find(c.failure), std::string::npos) << s.Failure().Describe();
    }
    delete data;
  }
}

std::vector<std::string> storageReports;
// Keeps the format string unexpanded, which is why an expected report below contains %d. The list
// is global because the handler is given nothing but the report itself.
void KeepReport(int code, const char* format, int) { storageReports.push_back(std::to_string(code) + " " + format); }

// Pixel data (7FE0,0010) as two fragments, as a compressed file loads.
DICOMDataObject* CompressedDataSet() {
  DICOMDataObject* data = DataSet(true);
  // The pixel element comes first, with length 0; its bytes are in the fragments, each wrapped in
  // a data set of its own.
  data->Push(new VR(0x7FE0, 0x0010, 0, false));
  for (int i = 0; i < 2; ++i) {
    auto* item = new DICOMDataObject;
    VR* fragment = new VR(0xFFFE, 0xE000, 4, true);
    std::memset(fragment->Data, 0xAB, 4);
    item->Push(fragment);
    data->PushSequenceItem(item);
  }
  return data;
}

TEST(Storage, RefusalsAreReportedAndSendNothing) {
  // An encapsulated transfer syntax, the only one in the table whose context may carry the
  // fragments.
  const char* jpeg = "1.2.840.10008.1.2.4.50";
  struct Case {
    const char* name;
    const char* classSet;  // null: SetUID never called
    const char* syntax;    // of the accepted context
    bool compressed;
    const char* report;    // null: sent
  } cases[] = {
      {"no class set", nullptr, Implicit, false, "4 C-STORE: no SOP class is set"},
      {"class not proposed", "1.2.840.10008.5.1.4.1.1.2", Implicit, false, "4 C-STORE: the SOP class is not proposed"},
      {"compressed on implicit", SecondaryCapture, Implicit, true, "2 Encapsulated pixel data cannot go on presentation context %d"},
      {"compressed on explicit", SecondaryCapture, "1.2.840.10008.1.2.1", true, "2 Encapsulated pixel data cannot go"},
      {"compressed in its own syntax", SecondaryCapture, jpeg, true, nullptr},
      {"uncompressed on implicit", SecondaryCapture, Implicit, false, nullptr},
  };
  ErrorHandler = KeepReport;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storageReports.clear();
    ScriptService s;
    Associate(s, SecondaryCapture, 5, c.syntax);
    RunTimeClassStorage storage;
    if (c.classSet) storage.SetUID(UID(c.classSet));
    DICOMDataObject* data = c.compressed ? CompressedDataSet() : DataSet(true);
    EXPECT_EQ(storage.StoreCommand(&s, data), c.report == nullptr);
    if (c.report) {
      EXPECT_TRUE(s.Written.empty());
      ASSERT_EQ(storageReports.size(), 1u);
      // rfind from position 0 tests for a prefix, so a row may give just the start of the report.
      EXPECT_EQ(storageReports[0].rfind(c.report, 0), 0u) << storageReports[0];
      // A data set that was sent is emptied, but after a refusal the caller can still store it on
      // another association.
      EXPECT_NE(data->FindVR(0x0010, 0x0010), nullptr) << "a refused data set is left whole";
      EXPECT_EQ(s.Failure().Kind, FailureKind::NoContext) << "the refusal is recorded";
    } else {
      EXPECT_EQ(Messages(s.Written).size(), 2u);
      EXPECT_TRUE(storageReports.empty());
    }
    delete data;
  }
  // Write itself refuses such a data set, whoever calls it.
  storageReports.clear();
  ScriptService s;
  Associate(s, SecondaryCapture);
  DICOMDataObject* data = CompressedDataSet();
  EXPECT_FALSE(s.Write(data, UID(SecondaryCapture)));
  EXPECT_TRUE(s.Written.empty());
  EXPECT_EQ(storageReports.size(), 1u);
  delete data;
  ErrorHandler = nullptr;
}

}  // namespace
