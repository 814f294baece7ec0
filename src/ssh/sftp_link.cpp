#include "ssh/sftp_link.h"

#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/transport.h"

namespace harbix::ssh::sftp {

namespace {

// Input buffered per SFTP channel before the server is made to wait.
constexpr std::size_t kLinkInput = 8u << 20;

class ChannelLink final : public PacketLink {
 public:
  explicit ChannelLink(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  void send(std::string&& packet) override { channel_->write(std::move(packet)); }

  std::optional<Packet> next() override {
    for (;;) {
      if (std::optional<Packet> p = framer_.next()) return p;
      std::size_t before = framer_.pending();
      bool ended = channel_->take(framer_.buffer());
      if (framer_.pending() > before) continue;
      if (ended) throw Error(Error::Kind::closed, "The SFTP server ended the session");
      return std::nullopt;
    }
  }

  void wait(Clock::time_point deadline) override { channel_->wait_readable(deadline); }
  void set_waker(std::shared_ptr<Waker> waker) override { channel_->set_waker(std::move(waker)); }
  void close() override { channel_->close(); }

 private:
  const std::shared_ptr<Channel> channel_;
  Framer framer_;
};

}  // namespace

LinkOpener channel_links(std::shared_ptr<Transport> transport) {
  return [transport = std::move(transport)]() -> std::unique_ptr<PacketLink> {
    std::shared_ptr<Channel> channel = transport->open_session();
    channel->set_overflow(Channel::Overflow::block, kLinkInput);
    auto link = std::make_unique<ChannelLink>(channel);
    channel->invoke_subsystem("sftp");
    return link;
  };
}

}  // namespace harbix::ssh::sftp
