// KTAdmission: what one discovery datagram does to the running search:
// taken into the robot table, passed over and why, or taking rows out of
// it. It keeps what the search heard and does no I/O, so that every rule
// can be tried with a text and a source.
//
// Anyone on the network can send to the discovery port, and nothing in an
// announcement tells a robot from a host that copies or invents one. What
// holds after every datagram of a search, whatever the senders:
//
//  - One name, one address. A name announced in this search with two
//    different addresses, by any senders, is in no row for the rest of the
//    search. The same name with the same address again is a copy.
//  - One address, one name. No two rows hold one address. An address that
//    a sender announced from itself, or sent from, is that sender's: a row
//    of it with another source leaves, and no other sender's claim of it is
//    taken. Any other address announced with two different names is in no
//    row for the rest of the search.
//  - One sender, one row.
//  - A robot heard. Once a robot's own datagram has been heard, no row
//    gives its name another address and no row of another name holds its
//    address (the one it announced, or the one it sent from), unless
//    another sender sends from one of those: a sender is whoever sends
//    from its address, and nothing tells a forged source from a real one.
//  - Liveness. A robot that announces its own address from it is taken and
//    keeps its row for the rest of the search (its row's source becomes its
//    own if a copy was taken first), unless its name is announced with
//    another address, another sender sends from its address, or the table
//    or the memory is full. A robot that announces another interface's
//    address is taken unless its name or that address is announced
//    otherwise, another sender sends from either of its addresses, or the
//    table or the memory is full.
//
// So a row that leaves never frees its name, nor its address, for another
// sender than that address's own. What a search keeps is bounded: once a
// datagram's name or address finds no room, the search takes no new robot
// (rows can still leave), and says so once.
#ifndef KTADMISSION_H
#define KTADMISSION_H

#include <netinet/in.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

class KTAdmission {
public:
  static const int kMaxRows = 50;
  static const int kMaxFields = 50;
  // The longest datagram the receive buffer takes whole; a longer one
  // arrives cut.
  static const size_t kMaxDatagram = 1999;
  // Names and addresses one search keeps: an honest network of a full
  // table uses at most 150 (a name, and one or two addresses, a robot).
  static const size_t kMaxRemembered = 1024;
  // Senders of one search whose first datagram is told about.
  static const size_t kMaxHeardSenders = 256;
  // The first field of a robot's announcement.
  static const char* const kProfileTag;

  enum Leaving {
    kNameContested,     // its name came with another address
    kAddressContested,  // its address came with another name
    kGaveWay            // another sender sent from its address
  };

  // A row that leaves the table: the rows after it move up, in order.
  struct Removal {
    int row;  // as the table stood when it left
    Leaving why;
    std::string name;
    std::string address;
    in_addr_t source;  // where that row's datagram came from
  };

  struct Decision {
    Decision();
    // The datagram gives the table's new last row: name and address.
    bool taken;
    // When not taken: why it was passed over, or 0 when there is nothing to
    // say (an empty datagram, a robot's own datagram that proves its row).
    const char* why;
    // The sender's first datagram in this search.
    bool firstWord;
    // Taken with an address other than its source (another interface).
    bool elsewhere;
    // The search stopped taking robots with this datagram.
    bool nowFull;
    std::string text;  // up to the first NUL
    std::string name;
    std::string address;
    std::vector<Removal> removals;  // in the order they happened
  };

  struct Row {
    std::string name;
    std::string address;
    in_addr_t source;
  };

  // memory: how many names and addresses a search keeps.
  explicit KTAdmission(size_t memory = kMaxRemembered);

  // A new search: no row, nothing remembered.
  void start();
  // The datagram of size bytes from source, of which data holds the first
  // kMaxDatagram at most.
  Decision admit(const char* data, size_t size, in_addr_t source);
  int rows() const { return static_cast<int>(fRows.size()); }
  const Row& row(int i) const { return fRows[static_cast<size_t>(i)]; }

  // Why other robots could not take this name into their tables, read it
  // back from the list texts, or tell it from another in a log, or 0 when
  // they can.
  static const char* nameFault(const char* name);
  // Text from the network as one log line: control bytes, bytes that are
  // not UTF-8, line and paragraph separators and the format characters
  // that print as nothing or reorder a line are shown as \xNN, byte by
  // byte. A line end at the very end stays when keepLineEnd.
  static std::string printable(const std::string& text, bool keepLineEnd = false);
  // Cuts str in place at runs of the delimiters; at most kMaxFields.
  static int split(char* str, const char* delim, char** outlist);

private:
  // What the search heard of one name, or one address.
  struct Heard {
    Heard() : twice(false), sentFrom(false) {}
    // It came with other: a name with an address, an address with a name.
    void came(const std::string& other);
    std::string with;  // what it came with first
    bool twice;        // it came with another too
    bool sentFrom;     // (an address) a datagram came from it
  };

  // What was heard of key, kept from now on; 0 when there is no room.
  Heard* heard(std::map<std::string, Heard>& kept, const std::string& key);
  // Whether row leaves the table by what was heard, and why.
  bool leaves(const Row& row, Leaving& why) const;
  int rowOf(const std::string& name, const std::string& address) const;
  bool hasRowFrom(in_addr_t source) const;
  void remove(Decision& d, int row, Leaving why);
  bool firstWordFrom(in_addr_t source);

  size_t fMemory;
  std::vector<Row> fRows;
  std::map<std::string, Heard> fNames;
  std::map<std::string, Heard> fAddresses;
  std::vector<in_addr_t> fHeard;
  bool fFull;
};

#endif
