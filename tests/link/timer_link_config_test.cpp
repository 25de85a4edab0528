/*
 * Checks that TimerLinkConfig reads link text, writes it back, refuses malformed text with a
 * reason, and keeps its value through QSettings. The URL tests are parameterised, running once per
 * table entry. The settings test works on an ini file in a temporary directory, so it starts empty
 * and leaves real settings alone.
 */
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "timer_link.h"

namespace {

using Kind = TimerLinkConfig::Kind;
using Transport = TimerLinkConfig::Transport;

// One link text and the values it should give. For Keys the last three fields are only fillers and
// are not compared.
struct UrlCase {
    const char* name;
    const char* text;
    Kind kind;
    Transport transport;
    const char* host;
    quint16 port;
};

class TimerLinkUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(TimerLinkUrl, ReadsTheLinkAndWritesItBack)
{
    const UrlCase& c = GetParam();
    QString error;
    const auto config = TimerLinkConfig::fromUrl(QString::fromUtf8(c.text), &error);
    // Stops the test here on failure, since the lines below dereference the config.
    ASSERT_TRUE(config) << error.toStdString();
    EXPECT_EQ(config->kind, c.kind);
    if (c.kind != Kind::Keys) {
        EXPECT_EQ(config->transport, c.transport);
        EXPECT_EQ(config->host, QString::fromUtf8(c.host));
        EXPECT_EQ(config->port, c.port);
    }
    // Compares configs rather than text, because a link may be written differently from how it was
    // read: one without a port is read as 16834.
    EXPECT_EQ(TimerLinkConfig::fromUrl(config->toUrl(), nullptr), config);
}

// The last argument names each test after its row, so the names must be unique and hold only
// characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Forms, TimerLinkUrl,
    ::testing::Values(
        UrlCase{"Keys", "keys", Kind::Keys, Transport::Tcp, "", 0},
        UrlCase{"Tcp", "livesplit-tcp://localhost:16834", Kind::LiveSplitServer, Transport::Tcp, "localhost", 16834},
        UrlCase{"TcpDefaultPort", "livesplit-tcp://192.168.1.20", Kind::LiveSplitServer, Transport::Tcp, "192.168.1.20", 16834},
        UrlCase{"WebSocket", "livesplit-ws://stream-pc:1234", Kind::LiveSplitServer, Transport::WebSocket, "stream-pc", 1234},
        UrlCase{"One", "livesplit-one://127.0.0.1:8080", Kind::LiveSplitOne, Transport::WebSocket, "127.0.0.1", 8080},
        UrlCase{"OneOnAllAddresses", "livesplit-one://0.0.0.0:8080", Kind::LiveSplitOne, Transport::WebSocket, "0.0.0.0", 8080},
        UrlCase{"Ipv6", "livesplit-tcp://[::1]:16834", Kind::LiveSplitServer, Transport::Tcp, "::1", 16834}),
    [](const auto& info) { return std::string(info.param.name); });

class TimerLinkBadUrl : public ::testing::TestWithParam<const char*> {};

TEST_P(TimerLinkBadUrl, IsRefusedWithAReason)
{
    QString error;
    EXPECT_FALSE(TimerLinkConfig::fromUrl(QString::fromUtf8(GetParam()), &error));
    EXPECT_FALSE(error.isEmpty());
}

// Among these, 70000 is refused as it exceeds 65535, the largest value a quint16 port can hold.
INSTANTIATE_TEST_SUITE_P(Forms, TimerLinkBadUrl,
                         ::testing::Values("", "key", "http://localhost:16834", "livesplit-tcp://",
                                           "livesplit-tcp://localhost:0", "livesplit-tcp://localhost:70000",
                                           "livesplit-ws://host:1/livesplit?x=1", "livesplit-tcp://user@host:1",
                                           "livesplit-one://host:port"));

TEST(TimerLinkSettings, KeepsTheLinkAndReadsAnythingElseAsKeys)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("vantrel.ini")), QSettings::IniFormat);
    EXPECT_EQ(TimerLinkConfig::load(settings).kind, Kind::Keys);

    TimerLinkConfig config;
    config.kind = Kind::LiveSplitOne;
    config.transport = Transport::WebSocket;
    config.host = QStringLiteral("192.168.0.5");
    config.port = 9000;
    config.save(settings);
    EXPECT_EQ(TimerLinkConfig::load(settings), config);

    // This has to be the key load() reads; otherwise the link saved above would still come back
    // and the check would fail.
    settings.setValue(QStringLiteral("timer/link"), QStringLiteral("garbage://"));
    EXPECT_EQ(TimerLinkConfig::load(settings).kind, Kind::Keys);
}

}  // namespace
