// The loopback framing between our SimConnect client and the simulator stand-in.
//
// Both directions are a stream of frames whose first u32 is the frame's whole size in bytes, in the
// machine's byte order (the link never leaves the machine).
// - Client to simulator: u32 size, u32 call (`SimCall`), u32 send id (the packet id the client numbered the
//   call with, echoed in exception records), then the call's arguments in order: u32/f32/f64 as they are,
//   strings as u32 length + bytes (no terminator), data blocks as u32 length + bytes. AISetAircraftFlightPlan ends
//   with a u32 more: 1 when the client's Windows file calls did not open the path, which the simulator then
//   cannot load either.
// - Simulator to client: the SIMCONNECT_RECV records themselves; their dwSize is the frame size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

enum class SimCall : std::uint32_t {
  Open = 1,
  SubscribeToSystemEvent = 2,
  AddToDataDefinition = 3,
  MapClientEventToSimEvent = 4,
  AddClientEventToNotificationGroup = 5,
  SetNotificationGroupPriority = 6,
  RequestDataOnSimObject = 7,
  RequestDataOnSimObjectType = 8,
  SetDataOnSimObject = 9,
  TransmitClientEvent = 10,
  AICreateNonATCAircraft = 11,
  AIRemoveObject = 12,
  AIReleaseControl = 13,
  AISetAircraftFlightPlan = 14,
  // Answered by the client itself and never framed; named so that the failure hook can address it.
  GetLastSentPacketID = 15,
};

inline constexpr std::uint32_t g_simFrameHeaderSize = 12;
inline constexpr std::uint32_t g_simMaxFrameSize = 1u << 20;
inline constexpr std::uint32_t g_simRecvHeaderSize = 12;
inline constexpr std::uint32_t g_simMaxStringSize = 65536;

// Where the client connects: TARVELON_SIMCONNECT as "host:port" or "host", host 127.x.x.x or "localhost"
// (anything else is refused: the stand-in link never leaves this machine); the port defaults to 51500.
struct SimConnectAddress {
  std::uint32_t ipv4;  // host byte order
  std::uint16_t port;
};
std::optional<SimConnectAddress> gf_parseSimConnectAddress(std::string_view text);

// Appends one frame to a byte buffer; finish() writes the size.
class SimFrameWriter {
 public:
  SimFrameWriter(std::vector<std::byte>& out, SimCall call, std::uint32_t sendId) : out_(out), start_(out.size()) {
    u32(0);
    u32(static_cast<std::uint32_t>(call));
    u32(sendId);
  }
  SimFrameWriter& u32(std::uint32_t v) { return raw(&v, sizeof v); }
  SimFrameWriter& f32(float v) { return raw(&v, sizeof v); }
  SimFrameWriter& f64(double v) { return raw(&v, sizeof v); }
  SimFrameWriter& str(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    return raw(s.data(), s.size());
  }
  SimFrameWriter& block(const void* data, std::size_t n) {
    u32(static_cast<std::uint32_t>(n));
    return raw(data, n);
  }
  std::uint32_t finish() {
    const auto size = static_cast<std::uint32_t>(out_.size() - start_);
    std::memcpy(out_.data() + start_, &size, sizeof size);
    return size;
  }

 private:
  SimFrameWriter& raw(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::byte*>(data);
    out_.insert(out_.end(), p, p + n);
    return *this;
  }
  std::vector<std::byte>& out_;
  std::size_t start_;
};

// Reads the arguments of one frame; a short or malformed frame turns ok() false and yields zeros.
class SimFrameReader {
 public:
  // The reader keeps a view: the frame must outlive it.
  SimFrameReader(std::vector<std::byte>&&) = delete;
  explicit SimFrameReader(std::span<const std::byte> frame) : data_(frame) {
    size_ = u32();
    call_ = static_cast<SimCall>(u32());
    sendId_ = u32();
    if (size_ != frame.size()) ok_ = false;
  }
  SimCall call() const { return call_; }
  std::uint32_t sendId() const { return sendId_; }
  bool ok() const { return ok_; }
  bool atEnd() const { return pos_ == data_.size(); }

  std::uint32_t u32() { return scalar<std::uint32_t>(); }
  float f32() { return scalar<float>(); }
  double f64() { return scalar<double>(); }
  std::string str() {
    const std::uint32_t n = u32();
    if (!ok_ || n > g_simMaxStringSize || data_.size() - pos_ < n) {
      ok_ = false;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(data_.data() + pos_), n);
    pos_ += n;
    return s;
  }
  std::span<const std::byte> block() {
    const std::uint32_t n = u32();
    if (!ok_ || data_.size() - pos_ < n) {
      ok_ = false;
      return {};
    }
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  template <class T>
  T scalar() {
    T v{};
    if (!ok_ || data_.size() - pos_ < sizeof(T)) {
      ok_ = false;
      return v;
    }
    std::memcpy(&v, data_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  std::span<const std::byte> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
  std::uint32_t size_ = 0;
  SimCall call_{};
  std::uint32_t sendId_ = 0;
};

// The client's receive side: bytes go in as the socket gives them, whole records come out in order, each
// in an 8-byte aligned copy of its own (the records hold doubles).
class SimRecvStream {
 public:
  enum class Take { Record, Partial, Broken };

  // Room for n more bytes at the end; commit(k) then keeps the first k of them.
  std::byte* room(std::size_t n) {
    if (read_ > 0) {
      inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(read_));
      read_ = 0;
    }
    filled_ = inbox_.size();
    inbox_.resize(filled_ + n);
    return inbox_.data() + filled_;
  }
  void commit(std::size_t k) { inbox_.resize(filled_ + k); }
  void append(std::span<const std::byte> bytes) {
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    commit(bytes.size());
  }

  // The next whole record, valid until the next take. Partial: it has not all arrived. Broken: a size no
  // record can have, so the frame boundaries are lost and nothing held can be trusted; it is all dropped.
  Take take(std::span<std::byte>& record) {
    const std::size_t left = inbox_.size() - read_;
    if (left < sizeof(std::uint32_t)) return Take::Partial;
    std::uint32_t size = 0;
    std::memcpy(&size, inbox_.data() + read_, sizeof size);
    if (size < g_simRecvHeaderSize || size > g_simMaxFrameSize) {
      clear();
      return Take::Broken;
    }
    if (left < size) return Take::Partial;
    aligned_.resize((size + 7) / 8);
    std::memcpy(aligned_.data(), inbox_.data() + read_, size);
    read_ += size;
    record = std::span<std::byte>(reinterpret_cast<std::byte*>(aligned_.data()), size);
    return Take::Record;
  }
  void clear() {
    inbox_.clear();
    read_ = 0;
  }
  // Bytes held that no record has taken yet.
  std::size_t held() const { return inbox_.size() - read_; }
  // The next take gives a record, or reports a broken stream.
  bool recordHeld() const {
    if (held() < sizeof(std::uint32_t)) return false;
    std::uint32_t size = 0;
    std::memcpy(&size, inbox_.data() + read_, sizeof size);
    return size < g_simRecvHeaderSize || size > g_simMaxFrameSize || held() >= size;
  }

 private:
  std::vector<std::byte> inbox_;
  std::size_t read_ = 0;
  std::size_t filled_ = 0;
  std::vector<std::uint64_t> aligned_;
};

}  // namespace qor
