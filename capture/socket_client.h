#pragma once
// One outgoing TCP connection with a TLS layer, received by a shared event loop.
//
// The owner connects (Connect), writes (Send) and ends the connection (Close). A
// successful TLS Connect hands the connection to one of a few receive loops, the
// process's event-loop threads (capture/receive_loop.h), which turns what arrives
// into ConnectionEvent records and hands each to the owner's data callback,
// addressed to the receiver that the owner gave Connect: Data events with every
// byte available (up to kMaxEventBytes each; a live stream's arrivals gathered
// for at most kGatherWindow), and one Closed event when the peer ends the
// connection, it breaks, or nothing arrives within the stall limit, after which
// the loop closes the socket and forgets the connection. Every byte read is
// handed on, in order, also when the connection ends or is closed. The callbacks
// of one connection never overlap; those of different connections on one loop
// run one after the other, so a slow callback delays the other connections of
// its loop.
//
// Threads:
//   - Connect, Send, SetCertificateFiles, GetSocket, GetPeerAddress and the
//     cipher/peer getters belong to the owner's thread.
//   - Close may be called from the owner's thread or from inside the data callback
//     of this connection (a downloader that rejects a response does that). A data
//     callback must not close another connection.
//   - OwnsEvent, GetEventKind and GetEventData may be called from any thread.
// Each socket is closed exactly once. A Close on the owner's thread waits for the
// callback in flight of this connection only, hands what has arrived to the
// callback itself, on its own thread, and returns once no callback of this
// connection can run any more. A Close inside the callback returns at once; the
// loop ends the connection when the callback returns.

#include <netinet/in.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "capture/capture_error.h"

namespace liverec {

class TlsSession;

enum class EventKind : int { Data = 1, Closed = 2 };

// Why a connection's Closed event came.
enum class CloseCause {
  kEnded,    // the peer ended the connection. A peer that closes without TLS's
             // closing alert, as stream servers often do, has ended it too.
  kBroken,   // the connection broke: a read error, a reset
  kStalled,  // no byte arrived within the stall limit (ConnectOptions); this side
             // ends the connection
};

struct ConnectionEvent;

// The data callback, called once per event on the loop that serves the connection
// (or, for the last bytes at a stop, on the thread that called Close). The event names
// its receiver (the pointer given to Connect), as a libcurl write callback gets its
// user pointer, so one plain function serves every connection: the downloaders'
// OnConnectionEvent passes each event to the downloader it is addressed to. The
// event and the bytes it points to are valid only while the call lasts.
using DataCallback = void (*)(const ConnectionEvent* event);

// The TLS verify callback: gets OpenSSL's verification result for each certificate
// of the peer's chain and returns 1 to accept it, 0 to end the handshake.
using VerifyCallback = SSL_verify_cb;

// What the receive loop hands to the data callback.
struct ConnectionEvent {
  // Descriptor of the connection's socket, for information. It stays open during
  // every callback of the connection, the Closed one included.
  int socket = -1;
  // Identity of the connection: a serial number that the process never gives to
  // another connection. Descriptor numbers and TLS object addresses are reused
  // by the system, so ownership is judged by this number (OwnsEvent).
  std::uint64_t connection = 0;
  // The callback being called.
  DataCallback callback = nullptr;
  EventKind kind = EventKind::Data;
  // Data: every byte read for this event, never empty. Closed: empty.
  std::span<const std::uint8_t> data;
  // The receiver given to Connect, handed back untouched.
  void* receiver = nullptr;
  // Closed: why. Data: kEnded.
  CloseCause cause = CloseCause::kEnded;
};

struct ConnectOptions {
  // Limit for the TCP connect and, counted anew, for the TLS handshake. A negative
  // value waits without limit.
  int time_limit_ms = 3000;
  // Without TLS the connection stays plain: no handshake, no receive loop, and
  // Send refuses it.
  bool use_tls = true;
  // Called by OpenSSL for the server's certificate; null leaves OpenSSL's own
  // verification, which has no trust anchors loaded here and so rejects every
  // server. The peer's certificate is always requested.
  VerifyCallback verify = nullptr;
  // Longest time the receive loop waits for the next byte: when nothing arrives
  // for this long, it delivers a Closed event (kStalled) and ends the connection.
  // 0 or negative: no limit.
  int stall_limit_ms = 0;
  // Host name sent in the handshake (SNI). Empty: the host given to Connect. A
  // numeric address is never sent.
  std::string server_name;
  // While it holds true, the TCP connect and the TLS handshake give up within
  // 50 ms and Connect returns kStopped (the owner stopped the start). Null: never.
  // The flag belongs to the caller and must outlive the call.
  const std::atomic<bool>* abandon = nullptr;
};

class SocketClient {
 public:
  // Reads are made in pieces of this size, and one event carries at most this many
  // pieces; what remains is handed over by the next event at once. The limit keeps
  // an event's block within a core's L2 cache, so that the bytes just decrypted
  // are still there when the callback writes them (larger blocks cost measurably
  // more CPU on a busy machine).
  static constexpr int kReadPieceBytes = 20480;
  static constexpr std::size_t kMaxEventBytes = 16 * static_cast<std::size_t>(kReadPieceBytes);

  // A live stream arrives in many writes of its server, small ones (a few hundred
  // bytes) or large ones some times a second. Waking up for each costs far more
  // than the bytes: the receive loop therefore leaves what arrives in the socket
  // for at most this long before it reads everything that came meanwhile and hands
  // it on as one event, and one window follows another while the stream lasts.
  // Bytes thus reach the callback at most kGatherWindow (plus the time to read
  // them) after they arrived, well within 100 ms from the network to the file. A
  // stop, the peer's end of the stream and a socket error end a gathering at once.
  static constexpr std::chrono::milliseconds kGatherWindow{50};
  // A round of reading that brings at least this much, on a stream not known to be
  // slow, may be a download at full speed: its bytes go on at once, since waiting
  // would only let the socket's buffer fill and slow the sender down.
  static constexpr std::size_t kBurstBytes = 64 * 1024;
  // A stream that brought fewer bytes a second than this over the last gathering
  // window is slow: it stays gathered even when its server writes in bursts, since
  // a window of it (50 KB at most) fits any socket's buffer. A 4 Mbit/s live stream
  // brings 0.5 MB a second.
  static constexpr std::size_t kSlowBytesPerSecond = 1 << 20;
  // A stream that brought at least this many bytes a second over the last
  // gathering window is fast as well, even when its rounds are small: it is not
  // gathered until it slows down. Live streams stay far below (a 20 Mbit/s stream
  // brings 2.5 MB a second).
  static constexpr std::size_t kFastBytesPerSecond = 8 << 20;
  // The TLS layer reads ahead from the socket into a buffer of this size, so that
  // one system call fetches many TLS records (and their 5-byte headers) instead of
  // two calls per record: all that a window of a live stream brings (a 20 Mbit/s
  // stream brings 125 KB in 50 ms), and a read that brings less than it asks for
  // shows that the socket is empty, with no further read to learn it.
  static constexpr std::size_t kTlsReadAheadBytes = 128 * 1024;

  // Loads and initialises the TLS library (TlsLibrary); a library that does not
  // load makes every Connect fail. Also makes the process ignore SIGPIPE, so that a
  // write to a peer that has gone away fails instead of ending the program.
  SocketClient();
  // Runs Close; may run inside the connection's own callback.
  ~SocketClient();
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;

  // Paths of the PEM client certificate and its private key, presented to a server
  // that asks for a client certificate. Empty paths leave that file out.
  void SetCertificateFiles(std::string certificate_path, std::string key_path);

  // Connects to `host` (dotted IPv4 address or host name) at `port`. Returns
  // kBadAddress, without touching an existing connection, for an empty host or port
  // 0, and kTlsLibraryMissing when the TLS library did not load. Otherwise it first
  // closes the existing connection, then loads the credentials (kTlsCredentials,
  // before any socket exists, when they cannot be loaded or do not match), resolves
  // the host (kNameLookup), connects within the time limit (kRefused at once,
  // kTimeOut, kConnectFailed) and, with TLS, performs the handshake (kTlsHandshake,
  // kTimeOut) and hands the connection to a receive loop that calls `callback`
  // with events carrying `receiver`; kSystemResources when a socket, descriptor or
  // the receive loops cannot be made. kOk on success; on any failure nothing is left open and the
  // diagnostic log says why.
  CaptureError Connect(const std::string& host, std::uint16_t port, DataCallback callback,
                       void* receiver, const ConnectOptions& options = {});

  // The connected socket's descriptor, or -1 when there is none. After the Closed
  // event of a peer close the number is stale (the receive loop has closed it)
  // until Close.
  int GetSocket() const;

  // Ends the connection: on the owner's thread it waits for the callback in
  // flight, hands on what has arrived (the bytes the socket and the TLS layer have
  // ready, as one last Data event, called on this thread), shuts the TLS connection
  // down, frees it and closes the socket unless the peer's close already did.
  // Inside the connection's callback it only marks the connection, which its loop
  // ends after the callback. Safe to call at any time, twice, and concurrently
  // with a peer close.
  void Close();

  // Dotted text of the peer's IPv4 address; "0.0.0.0" after Close.
  std::string GetPeerAddress() const;

  // Writes `bytes` over TLS. -1 when there is no TLS connection, 0 for empty bytes,
  // otherwise the number of bytes written, or 0 or less when the write failed.
  int Send(std::string_view bytes);

  // The event's kind as a number (1 data, 2 closed), -1 for a null event.
  static int GetEventKind(const ConnectionEvent* event);
  // The event's bytes, valid while the callback lasts; empty for a null event or
  // an event without data.
  static std::span<const std::uint8_t> GetEventData(const ConnectionEvent* event);
  // True when the event comes from this object's current connection.
  bool OwnsEvent(const ConnectionEvent* event) const;

  // Details of the last handshake; they keep their values after Close.
  std::string GetCipherName() const;
  bool HasPeerCertificate() const;
  // The peer certificate's subject line ("/CN=..."), empty when there was none.
  std::string GetPeerSubject() const;

 private:
  struct SslContextDeleter {
    void operator()(SSL_CTX* context) const;
  };
  using SslContext = std::unique_ptr<SSL_CTX, SslContextDeleter>;

  SslContext LoadCredentials() const;
  CaptureError StartTls(int fd, SSL_CTX* context, const std::string& server_name,
                        const std::string& where, const ConnectOptions& options, SSL** ssl);
  std::shared_ptr<TlsSession> CurrentSession() const;
  // Clears the current connection when it is still `session`.
  void Forget(const std::shared_ptr<TlsSession>& session);

  // Owner's thread only.
  std::string certificate_file_;
  std::string key_file_;
  std::string cipher_name_;
  std::string peer_subject_;
  bool peer_certificate_ = false;

  // Serialises Close calls made outside the connection's callbacks, so that each
  // of them returns only once the connection is ended. Never taken inside a
  // callback of this connection, which a Close holding it may be waiting for.
  std::mutex close_mutex_;

  // Guarded by mutex_, which is only ever held briefly (never across a stop, a
  // network wait or a callback).
  mutable std::mutex mutex_;
  std::shared_ptr<TlsSession> session_;  // shared with the receive loop
  SslContext context_;
  sockaddr_in address_{};

  // Readable from any thread: copies of the current connection's descriptor and
  // identity, -1 and 0 when there is none.
  std::atomic<int> socket_{-1};
  std::atomic<std::uint64_t> connection_{0};
};

}  // namespace liverec
