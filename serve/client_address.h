// serve/client_address.h: whose address a request is, behind proxies.
//
// The address of a request's peer is the client's unless the peer is a
// proxy that the service was told to trust (`pgksi serve --trusted-proxy
// ADDR`, an exact address or a CIDR network, repeatable). Only then is
// X-Forwarded-For read: each proxy appends the address it was reached from,
// so the list is walked from its right end, past the addresses of trusted
// proxies, to the first one that is not trusted: the client, as the
// nearest trusted proxy saw it. What lies further left was written by that
// client and is never believed. A header from a peer that is not trusted
// is ignored whatever it says, so that no client names its own address in
// the audit.
//
// An address taken from the header is written as inet_ntop writes it, so
// that what reaches the audit and the log is an address and nothing else.
#ifndef PGKSI_SERVE_CLIENT_ADDRESS_H_
#define PGKSI_SERVE_CLIENT_ADDRESS_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pgksi::serve {

// An IPv4 or IPv6 address; IPv4 ones (and IPv4-mapped IPv6 ones,
// ::ffff:a.b.c.d) are held as IPv4-mapped, so that a network of either
// spelling holds both.
struct IpAddress {
  std::array<unsigned char, 16> bytes{};
  bool v4 = false;  // written as an IPv4 address

  // "10.0.0.7", "2001:db8::1", "::ffff:10.0.0.7"; none for anything else
  // (a host name, a port, brackets).
  static std::optional<IpAddress> Parse(std::string_view text);
  std::string ToString() const;
};

class TrustedProxies {
 public:
  TrustedProxies() = default;  // trusts none

  // Each of `proxies_given` an address ("10.0.0.7", "::1") or a network in CIDR
  // ("10.0.0.0/8", "fd00::/8"). Throws Error(kBadInput) naming the one that
  // is neither, or a network whose address has bits past its prefix set.
  static TrustedProxies Parse(const std::vector<std::string>& proxies_given);

  bool empty() const { return networks_.empty(); }
  bool Trusts(std::string_view address) const;

  // The client's address of a request from `peer` (its socket's address)
  // that carried `forwarded_for` (the X-Forwarded-For headers' values,
  // joined by commas in their order; "" for none): `peer` unless it is
  // trusted; otherwise the right-most entry of the list that is not a
  // trusted proxy's. An entry that is not an address (RFC 7239's
  // "unknown", garbage) ends the walk at the last address known; a list of
  // trusted addresses alone gives its left-most one. Entries may carry a
  // port ("10.0.0.7:4711", "[2001:db8::1]:4711"), which is dropped.
  std::string ClientOf(const std::string& peer, std::string_view forwarded_for) const;

 private:
  struct Network {
    IpAddress address;
    int prefix = 128;  // bits, of the IPv4-mapped form for IPv4
  };
  bool Holds(const IpAddress& address) const;
  std::vector<Network> networks_;
};

}  // namespace pgksi::serve

#endif  // PGKSI_SERVE_CLIENT_ADDRESS_H_
