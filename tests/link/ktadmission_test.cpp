// What discovery datagrams do to a search: plain texts and sources, no
// socket. One table of hand-picked datagrams, and every short sequence of
// claims from a small alphabet checked against what must hold after each.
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
const std::string kBadSource = "送信元のアドレスが使えません";
const std::string kBadAddress = "アドレスが送信元と違い、ロボットのアドレスとしても使えません";

// What the datagram did: each row it took out ("out ROW NAME (why)"), then
// "taken" (with "+" when from another address than it announces) or why it
// was passed over.
std::string say(KTAdmission& search, const std::string& datagram, const std::string& from) {
  KTAdmission::Decision d = search.admit(datagram.data(), datagram.size(), inet_addr(from.c_str()));
  static const char* const kLeaving[] = {"name", "address", "gave way"};
  std::string out;
  for (const KTAdmission::Removal& r : d.removals)
    out += "out " + std::to_string(r.row) + " " + r.name + " (" + kLeaving[r.why] + "); ";
  out += d.taken ? (d.elsewhere ? "taken+" : "taken") : d.why ? d.why : "";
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
      // Names others can take, read back and tell apart.
      {p(std::string(255, 'n'), "0.19"), "0.19", "taken"},
      {p(std::string(256, 'n'), "0.20"), "0.20", kBadName},
      {p("\xf4\x8f\xbf\xbf", "0.16"), "0.16", "taken"},  // U+10FFFF
      {p("\xf4\x90\x80\x80", "0.9"), "0.9", "名前がUTF-8ではありません"},
      {p("del\x7f", "0.9"), "0.9", kBadName},
      // What prints as nothing, or reorders what follows: C1 controls,
      // bidirectional controls, zero-width characters.
      {p("\xc2\x85r", "0.9"), "0.9", kBadName},          // U+0085
      {p("r\xc2\x9f" "1", "0.9"), "0.9", kBadName},      // U+009F
      {p("r\xe2\x80\xaa" "1", "0.9"), "0.9", kBadName},  // U+202A
      {p("r\xe2\x81\xa9" "1", "0.9"), "0.9", kBadName},  // U+2069
      {p("r\xe2\x80\x8f" "1", "0.9"), "0.9", kBadName},  // U+200F
      {p("r\xe2\x81\xa0" "1", "0.9"), "0.9", kBadName},  // U+2060
      {p("\xef\xbb\xbfr1", "0.9"), "0.9", kBadName},     // U+FEFF
      {p("r\xe2\x80\xa8" "1", "0.9"), "0.9", kBadName},  // U+2028
      {p("r\xd8\x9c" "1", "0.9"), "0.9", kBadName},      // U+061C
      {p("r\xc2\xa0" "1", "0.21"), "0.21", "taken"},     // U+00A0 prints
      {p("r\xe2\x81\xb0", "0.24"), "0.24", "taken"},     // U+2070 prints
      // Sources and addresses no robot can have.
      {"ktmyprofile:lo:127.0.0.1", "0.22", kBadAddress},
      {"ktmyprofile:z:0.0.0.0", "0.0.0.0", kBadSource},
      {"ktmyprofile:m:224.0.0.1", "224.0.0.1", kBadSource},
      {p("short", "00.23"), "0.23", kBadAddress},
      // A name with two addresses, or an address with two names, is
      // nobody's, whichever row; an address sent from is its sender's.
      {"", "", ""},
      {p("r1", "0.1"), "0.1", "taken"},
      {p("r2", "0.2"), "0.2", "taken"},
      {p("r3", "0.3"), "0.3", "taken"},
      {p("r2", "0.9"), "0.9", "out 1 r2 (name); " + kNameRefused},
      {p("r2", "0.2"), "0.2", kNameRefused},
      {p("other2", "0.2"), "0.2", "taken"},  // the name is refused, not the address
      {p("w1", "7.99"), "0.10", "taken+"},
      {p("w2", "7.99"), "0.11", "out 3 w1 (address); " + kAddressRefused},
      {p("w1", "0.10"), "0.10", kNameRefused},  // the name came with it
      {p("owner", "7.99"), "7.99", "taken"},  // but its owner has it
      {p("again", "7.1"), "0.1", kOneRow},
      // One datagram proves an address held by an earlier row and contests
      // a later row's name.
      {"", "", ""},
      {p("x", "0.5"), "9.1", "taken+"},
      {p("mid", "0.6"), "0.6", "taken"},
      {p("robot", "0.7"), "9.2", "taken+"},
      {p("robot", "0.5"), "0.5", "out 0 x (gave way); out 1 robot (name); " + kNameRefused},
      {p("late", "0.8"), "0.8", "taken"},
      {p("x", "0.5"), "9.3", kOwned},
      // A copy taken before the robot speaks becomes the robot's own row.
      {"", "", ""},
      {p("robotb", "0.2"), "9.1", "taken+"},
      {p("robotb", "0.2"), "9.2", "同じロボット情報がほかの送信元からも届きました"},
      {p("robotb", "0.2"), "0.2", ""},
      {p("robotb", "0.2"), "0.2", "同じ名前のロボットがもういます"},
      {p("evil", "9.1"), "9.1", "taken"},
      {p("robotb", "0.2"), "9.2", kOwned},
      // Fifty rows at most.
      {"", "", ""},
  };
  for (int i = 1; i <= KTAdmission::kMaxRows; ++i)
    steps.push_back({p("n" + std::to_string(i), "1." + std::to_string(i)), "1." + std::to_string(i), "taken"});
  steps.push_back({p("n51", "2.1"), "2.1", "ロボットの表がいっぱいです"});
  // What a search heard goes with it.
  steps.push_back({"", "", ""});
  steps.push_back({p("r2", "0.9"), "0.9", "taken"});
  steps.push_back({p("w1", "7.99"), "0.11", "taken+"});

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
  ASSERT_EQ(2, search.rows());
  EXPECT_EQ(inet_addr("198.18.0.11"), search.row(1).source);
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
  EXPECT_EQ("taken", say(search, p("robota", "0.1"), "198.18.0.1"));
  EXPECT_EQ("taken+", say(search, p("robotw", "0.3"), "198.18.0.4"));
  // robota and robotw, their three addresses and the host's two.
  const int kept = 7;
  for (int i = 0; i < static_cast<int>(KTAdmission::kMaxRemembered) - kept; ++i)
    ASSERT_EQ("taken / out 2 n" + std::to_string(i) + " (name); " + kNameRefused, contest("n" + std::to_string(i)));
  EXPECT_EQ(kFull + "; now full", say(search, p("last", "9.1"), "198.18.9.1"));
  EXPECT_EQ(kFull, say(search, p("robotc", "0.5"), "198.18.0.5"));
  EXPECT_EQ("", say(search, p("robotw", "0.3"), "198.18.0.3"));  // proves its row
  EXPECT_EQ("out 0 robota (name); " + kFull, say(search, p("robota", "0.7"), "198.18.9.3"));
  EXPECT_EQ(1, search.rows());

  search.start();
  EXPECT_EQ("taken", say(search, p("n0", "0.5"), "198.18.0.5"));
}

// One claim of a name and an address from a sender.
struct Claim {
  std::string name, address, from;
  bool operator==(const Claim& o) const { return name == o.name && address == o.address && from == o.from; }
};

// The robots of the alphabet: R announces its own address; W, on two
// interfaces, announces one and sends from the other.
const Claim kR = {"R", "198.18.0.1", "198.18.0.1"};
const Claim kW = {"W", "198.18.0.2", "198.18.0.3"};

// A search fed claims one by one, beside the table a caller keeps by its
// decisions and what the search heard; step says which rule the last
// claim broke, or "".
class Search {
public:
  explicit Search(size_t memory) : search(memory) {}

  std::string step(const Claim& c) {
    std::string text = "ktmyprofile:" + c.name + ":" + c.address;
    KTAdmission::Decision d = search.admit(text.data(), text.size(), inet_addr(c.from.c_str()));
    heard.push_back(c);
    if (d.nowFull && full) return "said full twice";
    full = full || d.nowFull;
    for (const KTAdmission::Removal& r : d.removals) {
      if (r.row < 0 || r.row >= static_cast<int>(table.size()) || table[r.row].name != r.name ||
          table[r.row].address != r.address)
        return "a removal names another row than it takes out";
      left.push_back(table[r.row]);
      table.erase(table.begin() + r.row);
    }
    if (d.taken) {
      if (full) return "taken with the memory full";
      table.push_back({c.name, c.address, inet_addr(c.from.c_str())});
    }
    if (static_cast<int>(table.size()) != search.rows()) return "the caller's table differs";
    for (int i = 0; i < search.rows(); ++i)
      if (table[i].name != search.row(i).name || table[i].address != search.row(i).address)
        return "the caller's table differs";
    return check();
  }

private:
  bool any(const std::function<bool(const Claim&)>& f) const {
    for (const Claim& c : heard)
      if (f(c)) return true;
    return false;
  }

  // Whether another sender sent from one of robot's addresses.
  bool forged(const Claim& robot) const {
    return any([&](const Claim& c) { return !(c == robot) && (c.from == robot.address || c.from == robot.from); });
  }

  std::string check() const {
    for (int i = 0; i < search.rows(); ++i) {
      const KTAdmission::Row& r = search.row(i);
      struct in_addr a;
      a.s_addr = r.source;
      const bool own = r.address == inet_ntoa(a);
      if (any([&](const Claim& c) { return c.name == r.name && c.address != r.address; }))
        return "one name, one address";
      if (!own && any([&](const Claim& c) { return c.address == r.address && c.name != r.name; }))
        return "one address, one name";
      if (!own && any([&](const Claim& c) { return c.from == r.address; }))
        return "an address sent from is its sender's";
      for (int j = 0; j < i; ++j) {
        if (search.row(j).address == r.address) return "two rows at one address";
        if (search.row(j).source == r.source) return "one sender, one row";
      }
      for (const KTAdmission::Row& q : left)
        if ((q.name == r.name || q.address == r.address) && q.source != r.source && !own)
          return "a row that left freed its name or address";
      for (const Claim& robot : {kR, kW}) {
        if (!any([&](const Claim& c) { return c == robot; }) || forged(robot)) continue;
        if (r.name == robot.name && r.address != robot.address) return "a robot heard: its name elsewhere";
        if (r.name != robot.name && (r.address == robot.address || r.address == robot.from))
          return "a robot heard: its address under another name";
      }
    }
    if (full) return "";
    auto has = [&](const Claim& robot, bool ownSource) {
      for (int i = 0; i < search.rows(); ++i)
        if (search.row(i).name == robot.name && search.row(i).address == robot.address)
          return !ownSource || search.row(i).source == inet_addr(robot.from.c_str());
      return false;
    };
    if (any([&](const Claim& c) { return c == kR; }) && !forged(kR) &&
        !any([&](const Claim& c) { return c.name == kR.name && c.address != kR.address; }) && !has(kR, true))
      return "liveness of a robot announcing its own address";
    if (any([&](const Claim& c) { return c == kW; }) && !forged(kW) &&
        !any([&](const Claim& c) { return (c.name == kW.name) != (c.address == kW.address); }) &&
        !has(kW, false))
      return "liveness of a robot announcing another interface's address";
    return "";
  }

  KTAdmission search;
  std::vector<Claim> heard;
  std::vector<KTAdmission::Row> table, left;
  bool full = false;
};

// Every sequence of up to depth claims; the first that breaks a rule, and
// which, or "".
std::string explore(const Search& run, const std::vector<Claim>& alphabet, int depth, std::vector<Claim>& path,
                    long& runs) {
  if (depth == 0) return "";
  for (const Claim& c : alphabet) {
    Search next = run;
    ++runs;
    path.push_back(c);
    std::string broken = next.step(c);
    if (broken.empty()) broken = explore(next, alphabet, depth - 1, path, runs);
    if (!broken.empty()) return broken;
    path.pop_back();
  }
  return "";
}

TEST(AdmissionTest, EveryShortSequenceOfClaimsKeepsTheRules) {
  // Two robots, two host addresses that claim their names, addresses and a
  // name of their own with any of the addresses about, and a host that
  // sends from the robots' addresses.
  std::vector<Claim> alphabet = {kR, kW};
  for (const char* forged : {"198.18.0.1", "198.18.0.2", "198.18.0.3"}) alphabet.push_back({"X", forged, forged});
  for (const char* from : {"198.18.9.1", "198.18.9.2"})
    for (const char* name : {"R", "W", "X"})
      for (const char* address : {"198.18.0.1", "198.18.0.2", "198.18.0.3", "198.18.9.1", "198.18.9.2"})
        alphabet.push_back({name, address, from});
  // Room for all of it, and room for a few names and addresses only.
  for (size_t memory : {KTAdmission::kMaxRemembered, size_t(4)}) {
    std::vector<Claim> path;
    long runs = 0;
    std::string broken = explore(Search(memory), alphabet, 4, path, runs);
    std::string trail;
    for (const Claim& c : path) trail += " " + c.name + ":" + c.address + " from " + c.from + ";";
    EXPECT_EQ("", broken) << "memory " << memory << ", after" << trail;
    EXPECT_GT(runs, 1000000);
  }
}

}  // namespace
