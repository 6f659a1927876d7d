/*
 * Parses addresses and the trusted proxy list, and works out which address a request came from.
 * Each address is held as 16 bytes, IPv4 in its mapped form, so that one bitwise prefix comparison
 * in Holds serves both families. ClientOf checks the peer first, then walks the forwarded list
 * from right to left through ForwardedEntry and Holds.
 */
#include "serve/client_address.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/error.h"
#include "base/utf8.h"
#include "base/values.h"

namespace pgksi::serve {
namespace {

using payroll::Error;
using payroll::ErrorKind;

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Checks only the shape of a port, one to five digits; its value does not matter because the port
// is dropped.
bool AllDigits(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An entry of X-Forwarded-For: an address, "A.B.C.D:PORT", "[V6]" or
// "[V6]:PORT".
std::optional<IpAddress> ForwardedEntry(std::string_view entry) {
  entry = Trimmed(entry);
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = entry.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && AllDigits(rest.substr(1)))) return std::nullopt;
    // For "[2001:db8::1]:4711" this takes the text between the brackets. Empty brackets give an
    // empty text, which Parse refuses.
    std::optional<IpAddress> address = IpAddress::Parse(entry.substr(1, close - 1));
    if (address && address->v4) return std::nullopt;  // brackets hold IPv6 only
    return address;
  }
  const std::size_t colon = entry.find(':');
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    // One colon: IPv4 with a port (an IPv6 address has two at least).
    if (!AllDigits(entry.substr(colon + 1))) return std::nullopt;
    std::optional<IpAddress> address = IpAddress::Parse(entry.substr(0, colon));
    if (address && !address->v4) return std::nullopt;
    return address;
  }
  return IpAddress::Parse(entry);
}

}  // namespace

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  // 45 characters is the longest text form of an IPv6 address, one that ends in dotted IPv4.
  if (text.empty() || text.size() > 45) return std::nullopt;
  // inet_pton wants a terminated string, which a string_view does not promise.
  const std::string copy(text);
  IpAddress address;
  in_addr v4{};
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
    address.v4 = true;
    address.bytes[10] = 0xff;
    address.bytes[11] = 0xff;
    std::memcpy(address.bytes.data() + 12, &v4, 4);
    return address;
  }
  in6_addr v6{};
  // A mapped address spelled as IPv6 gets the same bytes as its IPv4 spelling but keeps `v4`
  // false, so it matches the same networks and prints as IPv6.
  if (inet_pton(AF_INET6, copy.c_str(), &v6) == 1) {
    std::memcpy(address.bytes.data(), &v6, 16);
    return address;
  }
  return std::nullopt;
}

std::string IpAddress::ToString() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (v4) {
    inet_ntop(AF_INET, bytes.data() + 12, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  }
  return text;
}

TrustedProxies TrustedProxies::Parse(const std::vector<std::string>& proxies_given) {
  TrustedProxies proxies;
  for (const std::string& proxy : proxies_given) {
    const std::size_t slash = proxy.find('/');
    const std::optional<IpAddress> address = IpAddress::Parse(proxy.substr(0, slash));
    if (!address) {
      throw Error(ErrorKind::kBadInput,
                  "--trusted-proxy " + payroll::Quoted(proxy) +
                      ": an IPv4 or IPv6 address, or a network ADDRESS/BITS, is wanted");
    }
    // 128 bits means an exact match, for IPv4 too, since its mapped form fills all 16 bytes.
    Network network{*address, 128};
    if (slash != std::string::npos) {
      const std::string bits = proxy.substr(slash + 1);
      const int most = address->v4 ? 32 : 128;
      std::int32_t prefix = -1;
      if (bits.empty() || bits.size() > 3 || bits[0] == '+' || bits[0] == '-' ||
          !payroll::ParseLong(bits, prefix) || prefix < 0 || prefix > most) {
        throw Error(ErrorKind::kBadInput, "--trusted-proxy " + payroll::Quoted(proxy) +
                                              ": the prefix is a number of bits from 0 to " +
                                              std::to_string(most));
      }
      network.prefix = address->v4 ? prefix + 96 : prefix;
      for (int bit = network.prefix; bit < 128; ++bit) {
        if (address->bytes[bit / 8] & (0x80 >> (bit % 8))) {
          throw Error(ErrorKind::kBadInput,
                      "--trusted-proxy " + payroll::Quoted(proxy) +
                          ": the address has bits set past the prefix of " + bits +
                          " (a network is written with its first address)");
        }
      }
    }
    proxies.networks_.push_back(network);
  }
  return proxies;
}

bool TrustedProxies::Holds(const IpAddress& address) const {
  for (const Network& network : networks_) {
    bool inside = true;
    // A prefix of 0 compares nothing and so holds every address.
    for (int bit = 0; bit < network.prefix && inside; ++bit) {
      const unsigned char mask = static_cast<unsigned char>(0x80 >> (bit % 8));
      inside = (address.bytes[bit / 8] & mask) == (network.address.bytes[bit / 8] & mask);
    }
    if (inside) return true;
  }
  return false;
}

bool TrustedProxies::Trusts(std::string_view address) const {
  if (networks_.empty()) return false;
  const std::optional<IpAddress> parsed = IpAddress::Parse(address);
  return parsed && Holds(*parsed);
}

std::string TrustedProxies::ClientOf(const std::string& peer,
                                     std::string_view forwarded_for) const {
  if (!Trusts(peer) || Trimmed(forwarded_for).empty()) return peer;
  // Remains the answer if the right-most entry cannot be read.
  std::string client = peer;
  std::string_view rest = forwarded_for;
  while (true) {
    const std::size_t comma = rest.rfind(',');
    const std::string_view entry =
        comma == std::string_view::npos ? rest : rest.substr(comma + 1);
    const std::optional<IpAddress> address = ForwardedEntry(entry);
    if (!address) break;
    client = address->ToString();
    if (!Holds(*address) || comma == std::string_view::npos) break;
    rest = rest.substr(0, comma);
  }
  return client;
}

}  // namespace pgksi::serve
