// What discovery datagrams do to a search: plain texts and sources, no
// socket. The forms of a datagram that the table test already tries are
// not tried again here; every short sequence of claims from a small
// alphabet is checked against the rules.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ktadmission.h"

namespace {

const std::string kNameRefused = "同じ名前がほかのアドレスでも知らされています";
const std::string kAddressRefused = "同じアドレスがほかの名前でも知らされています";
const std::string kOwned = "このアドレスはほかの送信元のものです";
const std::string kOneRow = "この送信元のロボットはもういます";
const std::string kFull = "ロボット情報を覚えきれないので、この探索ではもう登録しません";
const std::string kBadName = "名前が空か長すぎるか、「:」「&」や制御文字があります";
const std::string kBadAddress = "アドレスが送信元と違い、ロボットのアドレスとしても使えません";

// What the datagram did: each row it took out ("out ROW NAME (why)"), then
// "taken" (with "+" when from another address than it announces) or why it
// was passed over (the rows a datagram took out say why).
std::string say(KTAdmission& search, const std::string& datagram, const std::string& from) {
  KTAdmission::Decision d = search.admit(datagram.data(), datagram.size(), inet_addr(from.c_str()));
  static const char* const kLeaving[] = {"name", "address", "gave way"};
  std::string out;
  for (const KTAdmission::Removal& r : d.removals)
    out += "out " + std::to_string(r.row) + " " + r.name + " (" + kLeaving[r.why] + "); ";
  out += d.taken ? (d.elsewhere ? "taken+" : "taken") : d.why && out.empty() ? d.why : "";
  return d.nowFull ? out + "; now full" : out;
}

// Announcement of name with the address, short for 198.18.ADDRESS.
std::string p(const std::string& name, const std::string& address) {
  return "ktmyprofile:" + name + ":198.18." + address;
}

TEST(AdmissionTest, EachDatagramInTurnTakesPassesOverOrTakesRowsOut) {
  const std::string pad(2000 - p("cut", "7.150").size(), ':');
  struct Step {
    std::string datagram, from, outcome;  // from "": a new search
  };
  std::vector<Step> steps = {
      // What the receive cut is refused whole; what fits, up to a NUL, is read.
      {pad + p("cut", "7.150"), "0.13", "ロボット情報が受信バッファより長く、切れています"},
      {pad.substr(2) + p("fits", "7.150"), "0.14", "taken+"},
      {std::string("ktmyprofile:nul:198.18.0.18\0:junk", 33), "0.18", "taken"},
      {p("\xf4\x8f\xbf\xbf", "0.16"), "0.16", "taken"},  // U+10FFFF
      {p("\xf4\x90\x80\x80", "0.9"), "0.9", "名前がUTF-8ではありません"},
      {p(std::string(255, 'n'), "0.19"), "0.19", "taken"},
      {"ktmyprofile:lo:127.0.0.1", "0.22", kBadAddress},
      {"ktmyprofile:z:0.0.0.0", "0.0.0.0", "送信元のアドレスが使えません"},
      {"ktmyprofile:m:224.0.0.1", "224.0.0.1", "送信元のアドレスが使えません"},
      // A name, or an address, of two senders is nobody's, whichever row.
      {"", "", ""},
      {p("r1", "0.1"), "0.1", "taken"},
      {p("r2", "0.2"), "0.2", "taken"},
      {p("r3", "0.3"), "0.3", "taken"},
      {p("r2", "0.9"), "0.9", "out 1 r2 (name); "},
      {p("r2", "0.2"), "0.2", kNameRefused},
      {p("other2", "0.2"), "0.2", "taken"},  // the name is refused, not the address
      {p("w1", "7.99"), "0.10", "taken+"},
      {p("w2", "7.99"), "0.11", "out 3 w1 (address); "},
      {p("w1", "7.99"), "0.10", kAddressRefused},
      {p("w1", "0.10"), "0.10", kNameRefused},  // the name came with it
      {p("owner", "7.99"), "7.99", "taken"},  // but its owner has it
      {p("r1", "7.1"), "0.1", "out 0 r1 (name); "},
      {p("again", "0.1"), "0.1", "taken"},  // its own address, its new name
      {p("again", "7.1"), "0.1", "out 3 again (name); "},
      {p("r1", "0.13"), "0.13", kNameRefused},
      // A known name with another sender's address: both are contested.
      {"", "", ""},
      {p("b", "7.9"), "0.2", "taken+"},
      {p("a", "0.1"), "0.1", "taken"},
      {p("a", "7.9"), "0.3", "out 0 b (address); out 0 a (name); "},
      {p("b", "0.4"), "0.4", kNameRefused},
      {p("c", "7.9"), "0.3", kAddressRefused},
      // robotb's address, copied or under another name, before and after
      // robotb speaks: it stays robotb's.
      {"", "", ""},
      {p("robotb", "0.2"), "9.1", "taken+"},
      {p("robotb", "0.2"), "9.2", "同じロボット情報がほかの送信元からも届きました"},
      {p("robotb", "0.2"), "0.2", ""},
      {p("robotb", "0.2"), "9.3", kOwned},
      {p("evil", "0.2"), "9.1", kOwned},
      {p("evil", "0.3"), "9.4", kNameRefused},
      {p("robotc", "0.3"), "0.3", "taken"},
      {p("x1", "0.4"), "9.5", "taken+"},
      {p("x2", "0.4"), "9.6", "out 2 x1 (address); "},
      {p("robotd", "0.4"), "0.4", "taken"},  // over the refusal
      // Another interface's address proves nothing; the one sent from is
      // the sender's own.
      {p("robote", "0.5"), "1.5", "taken+"},
      {p("x4", "1.5"), "9.9", kOwned},
      {p("x3", "0.5"), "9.7", "out 3 robote (address); "},
      // The name proves nothing either; the address stays proven.
      {p("robotb", "9.8"), "9.8", "out 0 robotb (name); "},
      {p("robotz", "0.2"), "9.10", kOwned},
      // A sender with a row does not take a copy of its own over.
      {p("robotf", "0.6"), "9.11", "taken+"},
      {p("other", "7.6"), "0.6", "out 2 robotf (gave way); taken+"},
      {p("robotf", "0.6"), "0.6", kOneRow},
      // One datagram proves an address held by an earlier row and contests
      // a later row's name.
      {"", "", ""},
      {p("x", "0.5"), "9.1", "taken+"},
      {p("robot", "0.7"), "9.2", "taken+"},
      {p("robot", "0.5"), "0.5", "out 0 x (gave way); out 0 robot (name); "},
      {"", "", ""},
  };
  // What prints as nothing, reorders what follows or is a control.
  for (const char* c : {"\x7f", "\xc2\x85", "\xc2\x9f", "\xe2\x80\xaa", "\xe2\x81\xa9", "\xe2\x80\x8f",
                        "\xe2\x81\xa0", "\xef\xbb\xbf", "\xe2\x80\xa8", "\xd8\x9c"})
    steps.push_back({p(std::string("r") + c + "1", "0.9"), "0.9", kBadName});
  for (int i = 1; i <= KTAdmission::kMaxRows + 1; ++i)
    steps.push_back({p("n" + std::to_string(i), "1." + std::to_string(i)), "1." + std::to_string(i),
                     i > KTAdmission::kMaxRows ? "ロボットの表がいっぱいです" : "taken"});
  KTAdmission search;
  for (const Step& s : steps) {
    if (s.from.empty()) {
      search.start();
      continue;
    }
    // A source of four numbers is whole, else short for 198.18.FROM.
    std::string from = std::count(s.from.begin(), s.from.end(), '.') == 3 ? s.from : "198.18." + s.from;
    EXPECT_EQ(s.outcome, say(search, s.datagram, from)) << s.datagram.substr(0, 40);
  }
}

TEST(AdmissionTest, ARefusalIsNeverForgottenAndOneThatCannotBeKeptStopsTheSearchTaking) {
  // A host with two addresses contests name after name: its two addresses
  // and every name are kept until there is no room for one more; then no
  // robot is taken, and rows still leave.
  KTAdmission search;
  auto contest = [&](const std::string& name) {
    std::string first = say(search, p(name, "9.1"), "198.18.9.1");
    return first + " / " + say(search, p(name, "9.2"), "198.18.9.2");
  };
  EXPECT_EQ("taken+", say(search, p("robotb", "0.2"), "198.18.9.5"));  // a copy
  auto contested = [](const std::string& name) { return "taken / out 1 " + name + " (name); "; };
  for (int i = 0; i < static_cast<int>(KTAdmission::kMaxRemembered) - 5; ++i)
    ASSERT_EQ(contested("n" + std::to_string(i)), contest("n" + std::to_string(i)));
  EXPECT_EQ(kFull + "; now full / " + kFull, contest("last"));
  EXPECT_EQ(kFull, say(search, p("last", "9.1"), "198.18.9.1"));
  EXPECT_EQ(kFull, say(search, p("robotc", "0.3"), "198.18.0.3"));
  EXPECT_EQ("", say(search, p("robotb", "0.2"), "198.18.0.2"));  // proves its row
  EXPECT_EQ("out 0 robotb (name); ", say(search, p("robotb", "0.7"), "198.18.9.3"));
  EXPECT_EQ(kFull, say(search, p("n0", "9.3"), "198.18.9.3"));
  search.start();
  EXPECT_EQ("taken", say(search, p("n0", "9.3"), "198.18.9.3"));
}

// Claims of a name with an address from a sender. R announces its own
// address; W, on two interfaces, another than the one it sends from.
struct Claim {
  std::string name, address, from;
  bool operator==(const Claim& o) const { return name == o.name && address == o.address && from == o.from; }
};
const Claim kR = {"R", "198.18.0.1", "198.18.0.1"}, kW = {"W", "198.18.0.2", "198.18.0.3"};

// The rule that the rows break after the claims heard, or "". That a robot
// heard keeps its name and addresses follows from the first three.
std::string broken(const KTAdmission& s, const std::vector<Claim>& heard, bool full) {
  auto any = [&](const std::function<bool(const Claim&)>& f) { return std::any_of(heard.begin(), heard.end(), f); };
  // A robot spoke, and nobody else sent from its addresses.
  auto spoke = [&](const Claim& r) {
    return any([&](const Claim& c) { return c == r; }) &&
           !any([&](const Claim& c) { return !(c == r) && (c.from == r.address || c.from == r.from); });
  };
  for (int i = 0; i < s.rows(); ++i) {
    const KTAdmission::Row& r = s.row(i);
    const bool own = r.source == inet_addr(r.address.c_str());
    if (any([&](const Claim& c) { return c.name == r.name && c.address != r.address; })) return "one name, one address";
    if (!own && any([&](const Claim& c) { return c.address == r.address && c.name != r.name; }))
      return "one address, one name";
    if (!own && any([&](const Claim& c) { return c.from == r.address; })) return "an address sent from is its sender's";
    for (int j = 0; j < i; ++j)
      if (s.row(j).address == r.address || s.row(j).source == r.source) return "one address, one sender, one row";
  }
  for (const Claim& robot : {kR, kW}) {
    // Its row, from its own source when it announces that address.
    const bool own = robot.address == robot.from;
    bool kept = false;
    for (int i = 0; i < s.rows(); ++i)
      kept = kept || (s.row(i).name == robot.name && s.row(i).address == robot.address &&
                      (!own || s.row(i).source == inet_addr(robot.from.c_str())));
    if (!full && spoke(robot) && !kept &&
        !any([&](const Claim& c) {
          return (c.name == robot.name && c.address != robot.address) ||
                 (!own && c.address == robot.address && c.name != robot.name);
        }))
      return "liveness of " + robot.name;
  }
  return "";
}

// Every sequence of up to depth claims after those heard; "" or the rule
// the first to break one breaks, heard then ending with that sequence.
std::string explore(const KTAdmission& s, const std::vector<Claim>& alphabet, std::vector<Claim>& heard,
                    bool full, int depth) {
  for (const Claim& c : alphabet) {
    KTAdmission next = s;
    std::string text = "ktmyprofile:" + c.name + ":" + c.address;
    KTAdmission::Decision d = next.admit(text.data(), text.size(), inet_addr(c.from.c_str()));
    heard.push_back(c);
    std::string fault = d.taken && (full || d.nowFull) ? "taken with the memory full"
                                                       : broken(next, heard, full || d.nowFull);
    if (fault.empty() && depth > 1) fault = explore(next, alphabet, heard, full || d.nowFull, depth - 1);
    if (!fault.empty()) return fault;
    heard.pop_back();
  }
  return "";
}

TEST(AdmissionTest, EveryShortSequenceOfClaimsKeepsTheRules) {
  // The two robots; two host addresses that claim their names, addresses
  // and one of their own with any address about; a host sending from the
  // robots' addresses. With room for all, and for four names and addresses.
  std::vector<Claim> alphabet = {kR, kW};
  for (const char* forged : {"198.18.0.1", "198.18.0.2", "198.18.0.3"}) alphabet.push_back({"X", forged, forged});
  for (const char* from : {"198.18.9.1", "198.18.9.2"})
    for (const char* name : {"R", "W", "X"})
      for (const char* address : {"198.18.0.1", "198.18.0.2", "198.18.0.3", "198.18.9.1", "198.18.9.2"})
        alphabet.push_back({name, address, from});
  for (size_t memory : {KTAdmission::kMaxRemembered, size_t(4)}) {
    std::vector<Claim> heard;
    std::string fault = explore(KTAdmission(memory), alphabet, heard, false, 4);
    std::string trail;
    for (const Claim& c : heard) trail += " " + c.name + ":" + c.address + " from " + c.from + ";";
    EXPECT_EQ("", fault) << "memory " << memory << ", after" << trail;
  }
}

}  // namespace
