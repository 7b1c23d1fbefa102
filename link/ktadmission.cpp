#include "ktadmission.h"

#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ktrobot.h"

// Defined here too: streams and tests take them by reference.
const int KTAdmission::kMaxRows;
const int KTAdmission::kMaxFields;
const size_t KTAdmission::kMaxDatagram;
const size_t KTAdmission::kMaxRemembered;
const size_t KTAdmission::kMaxHeardSenders;
const char* const KTAdmission::kProfileTag = "ktmyprofile";

namespace {

const char* const kBadName = "名前が空か長すぎるか、「:」「&」や制御文字があります";
const char* const kNameRefused = "同じ名前がほかのアドレスでも知らされています";
const char* const kAddressRefused = "同じアドレスがほかの名前でも知らされています";
const char* const kOwned = "このアドレスはほかの送信元のものです";
const char* const kMemoryFull = "ロボット情報を覚えきれないので、この探索ではもう登録しません";
// What a row's buffers hold, NUL aside.
const size_t kMaxText = KTRobot::kTextSize - 1;

// The length of the well-formed UTF-8 character at c, of the left bytes,
// and its code in code; 0 when there is none.
int utf8At(const unsigned char* c, size_t left, unsigned int& code) {
  unsigned int least;
  int more;
  if (left == 0) return 0;
  if (*c < 0x80) {
    code = *c;
    return 1;
  } else if ((*c & 0xE0) == 0xC0) {
    more = 1, code = *c & 0x1F, least = 0x80;
  } else if ((*c & 0xF0) == 0xE0) {
    more = 2, code = *c & 0x0F, least = 0x800;
  } else if ((*c & 0xF8) == 0xF0) {
    more = 3, code = *c & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (static_cast<size_t>(more) >= left) return 0;
  for (int i = 1; i <= more; ++i) {
    if ((c[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (c[i] & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return more + 1;
}

// Characters that make a text print as another: the controls, the line
// and paragraph separators, and the format characters that print as
// nothing or reorder what follows them.
bool misleading(unsigned int code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0xAD || code == 0x61C ||
         (code >= 0x200B && code <= 0x200F) || (code >= 0x2028 && code <= 0x202E) ||
         (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF || (code >= 0xFFF9 && code <= 0xFFFB) ||
         (code >= 0xE0000 && code <= 0xE007F);
}

std::string dotted(in_addr_t address) {
  char text[INET_ADDRSTRLEN] = "";
  struct in_addr a;
  a.s_addr = address;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// An address a robot can have: not 0.0.0.0/8, multicast, reserved or the
// broadcast address.
bool unicast(in_addr_t address) {
  unsigned long a = ntohl(address);
  return (a >> 24) != 0 && (a >> 28) < 14;
}

// An address announced for another interface of the robot than the one its
// datagram left from: one it can have, and not its loopback, written as the
// system writes it so that the lookups by address find it.
bool usableElsewhere(const char* text) {
  struct in_addr a;
  return inet_pton(AF_INET, text, &a) == 1 && dotted(a.s_addr) == text && unicast(a.s_addr) &&
         (ntohl(a.s_addr) >> 24) != 127;
}

}  // namespace

KTAdmission::Decision::Decision()
  : taken(false), why(0), firstWord(false), elsewhere(false), nowFull(false) {}

KTAdmission::KTAdmission(size_t memory) : fMemory(memory), fFull(false) {}

void KTAdmission::start() {
  fRows.clear();
  fNames.clear();
  fAddresses.clear();
  fHeard.clear();
  fFull = false;
}

const char* KTAdmission::nameFault(const char* name) {
  size_t n = std::strlen(name);
  if (n == 0 || n > kMaxText) return kBadName;
  // A name is shown to clients as text and must come back from them as the
  // same bytes: UTF-8, and nothing in it that prints as another name.
  const unsigned char* c = reinterpret_cast<const unsigned char*>(name);
  bool utf8 = true;
  for (size_t i = 0; i < n;) {
    unsigned int code;
    int length = utf8At(c + i, n - i, code);
    if (length == 0) {
      utf8 = false;
      ++i;
    } else if (code == ':' || code == '&' || misleading(code)) {
      return kBadName;
    } else {
      i += static_cast<size_t>(length);
    }
  }
  return utf8 ? 0 : "名前がUTF-8ではありません";
}

std::string KTAdmission::printable(const std::string& text, bool keepLineEnd) {
  size_t end = text.size(), kept = 0;
  if (keepLineEnd && end > 0 && text[end - 1] == '\n')
    kept = end > 1 && text[end - 2] == '\r' ? 2 : 1;
  end -= kept;
  const unsigned char* c = reinterpret_cast<const unsigned char*>(text.data());
  std::string out;
  char escaped[5];
  for (size_t i = 0; i < end;) {
    unsigned int code;
    size_t length = static_cast<size_t>(utf8At(c + i, end - i, code));
    if (length > 0 && !misleading(code)) {
      out.append(text, i, length);
    } else {
      for (size_t k = 0; k < (length ? length : 1); ++k) {
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c[i + k]);
        out += escaped;
      }
    }
    i += length ? length : 1;
  }
  return out.append(text, end, kept);
}

int KTAdmission::split(char* str, const char* delim, char** outlist) {
  int n = 0;
  char* rest = 0;
  char* field = strtok_r(str, delim, &rest);
  while (field != 0) {
    outlist[n++] = field;
    if (n == kMaxFields) break;
    field = strtok_r(0, delim, &rest);
  }
  return n;
}

KTAdmission::Decision KTAdmission::admit(const char* data, size_t size, in_addr_t source) {
  Decision d;
  bool cut = size > kMaxDatagram;
  d.text.assign(data, strnlen(data, cut ? kMaxDatagram : size));
  if (d.text.empty() && !cut) return d;
  d.firstWord = firstWordFrom(source);

  const std::string sender = dotted(source);
  char text[kMaxDatagram + 1];
  std::memcpy(text, d.text.data(), d.text.size());
  text[d.text.size()] = '\0';
  char* fields[kMaxFields];
  int n = split(text, ":", fields);

  // Only what reads as a robot's own announcement counts: anyone on the
  // network can send to this port. A robot may announce the address of
  // another of its interfaces than the one its datagram left from.
  if (cut) {
    d.why = "ロボット情報が受信バッファより長く、切れています";
  } else if (n < 3 || std::strcmp(fields[0], kProfileTag) != 0) {
    d.why = "ロボットの自己情報ではありません";
  } else if ((d.why = nameFault(fields[1])) != 0) {
  } else if (!unicast(source)) {
    d.why = "送信元のアドレスが使えません";
  } else if (sender != fields[2] && !usableElsewhere(fields[2])) {
    d.why = "アドレスが送信元と違い、ロボットのアドレスとしても使えません";
  }
  if (d.why) return d;

  // What the search heard is kept first, whatever becomes of the datagram:
  // the rows then stand or leave by all of it.
  const std::string name = fields[1], address = fields[2];
  bool proves = address == sender;
  Heard* named = heard(fNames, name);
  if (named) named->came(address);
  Heard* at = heard(fAddresses, address);
  if (at) at->came(name);
  Heard* from = heard(fAddresses, sender);
  if (from) from->sentFrom = true;
  if (!(named && at && from) && !fFull) d.nowFull = fFull = true;

  // A copy of a robot's datagram, taken before the robot was heard, becomes
  // its own row once it speaks from the address it announces.
  int same = rowOf(name, address);
  bool proved = proves && same >= 0 && fRows[same].source != source;
  if (proved) fRows[same].source = source;
  Leaving why;
  for (int i = 0; i < rows();) {
    if (leaves(fRows[i], why))
      remove(d, i, why);
    else
      ++i;
  }

  same = rowOf(name, address);
  if (same >= 0 && fRows[same].source == source)
    // Its own row, proved now or heard again: a robot sends six times.
    d.why = proved ? 0 : "同じ名前のロボットがもういます";
  else if (fFull)
    d.why = kMemoryFull;
  else if (named->twice)
    d.why = kNameRefused;
  else if (!proves && at->sentFrom)
    d.why = kOwned;
  else if (!proves && at->twice)
    d.why = kAddressRefused;
  else if (same >= 0)
    d.why = "同じロボット情報がほかの送信元からも届きました";
  else if (hasRowFrom(source))
    d.why = "この送信元のロボットはもういます";
  else if (rows() >= kMaxRows)
    d.why = "ロボットの表がいっぱいです";
  if (d.why || proved) return d;

  d.taken = true;
  d.name = name;
  d.address = address;
  d.elsewhere = !proves;
  Row row;
  row.name = name;
  row.address = address;
  row.source = source;
  fRows.push_back(row);
  return d;
}

void KTAdmission::Heard::came(const std::string& other) {
  if (with.empty())
    with = other;
  else if (with != other)
    twice = true;
}

KTAdmission::Heard* KTAdmission::heard(std::map<std::string, Heard>& kept, const std::string& key) {
  std::map<std::string, Heard>::iterator it = kept.find(key);
  if (it != kept.end()) return &it->second;
  if (fNames.size() + fAddresses.size() >= fMemory) return 0;
  return &kept[key];
}

// The rules between claims, for a row: its name and address were kept when
// it was taken.
bool KTAdmission::leaves(const Row& row, Leaving& why) const {
  bool own = row.address == dotted(row.source);
  const Heard& at = fAddresses.at(row.address);
  if (fNames.at(row.name).twice)
    why = kNameContested;
  else if (!own && at.sentFrom)
    why = kGaveWay;
  else if (!own && at.twice)
    why = kAddressContested;
  else
    return false;
  return true;
}

int KTAdmission::rowOf(const std::string& name, const std::string& address) const {
  for (size_t i = 0; i < fRows.size(); ++i)
    if (fRows[i].name == name && fRows[i].address == address) return static_cast<int>(i);
  return -1;
}

bool KTAdmission::hasRowFrom(in_addr_t source) const {
  for (size_t i = 0; i < fRows.size(); ++i)
    if (fRows[i].source == source) return true;
  return false;
}

void KTAdmission::remove(Decision& d, int row, Leaving why) {
  Removal r;
  r.row = row;
  r.why = why;
  r.name = fRows[row].name;
  r.address = fRows[row].address;
  r.source = fRows[row].source;
  d.removals.push_back(r);
  fRows.erase(fRows.begin() + row);
}

bool KTAdmission::firstWordFrom(in_addr_t source) {
  if (std::find(fHeard.begin(), fHeard.end(), source) != fHeard.end()) return false;
  if (fHeard.size() >= kMaxHeardSenders) return false;
  fHeard.push_back(source);
  return true;
}
