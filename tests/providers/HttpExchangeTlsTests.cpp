/*
 * Checks that sendHttpRequest, run on a QNetworkAccessManager, verifies a TLS server before any
 * bytes of the request leave. LoopbackTlsServer listens on a free port with a fixed loopback
 * certificate and key. It answers each request once its header block has arrived, and counts those
 * requests. Each table row builds a fresh server and manager, either trusts the certificate or not
 * through the request's SSL configuration, and sends a small POST. A trusted certificate that
 * names the host asked for must give the server's 200 reply; every other row must fail with
 * SslHandshakeFailedError while the server counts no request.
 */
#include "providers/HttpExchange.h"
#include "providers/NetworkError.h"

#include "fakes/LoopbackTlsCertificate.h"
#include "ProviderTestSupport.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <memory>
#include <vector>

using namespace quillby;
using namespace quillby::test;

namespace {

// A TLS server on the loopback address, on the test's own event loop, holding the certificate
// for 127.0.0.1. It answers each request whole with 200 "secure" and counts the requests whose
// bytes reached it.
class LoopbackTlsServer {
public:
    LoopbackTlsServer()
    {
        QSslConfiguration settings = QSslConfiguration::defaultConfiguration();
        settings.setLocalCertificate(QSslCertificate(QByteArray(kLoopbackCertificatePem)));
        // The key is read as elliptic-curve. A PEM of another algorithm would give a null key, and
        // then no handshake could complete.
        settings.setPrivateKey(QSslKey(QByteArray(kLoopbackKeyPem), QSsl::Ec));
        // Only the client's check of the server is under test, so the server asks the client for
        // no certificate.
        settings.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(settings);
        // With the default port 0 the system picks a free port, which url() reads back. EXPECT is
        // used rather than ASSERT because gtest's fatal assertions cannot be used in a
        // constructor.
        EXPECT_TRUE(server_.listen(QHostAddress::Any));
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
            // One signal may stand for several waiting connections, so the queue is drained until
            // it returns null.
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                // Each socket gets one buffer, shared with its lambda. It gathers the pieces from
                // several readyRead calls until the blank line that ends the headers shows up.
                auto received = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                    received->append(socket->readAll());
                    if (received->contains("\r\n\r\n")) {
                        ++requests_;
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecure");
                        socket->disconnectFromHost();
                    }
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // The host is chosen per row, so the same server can be reached by a name its certificate may
    // not cover.
    QUrl url(const QString &host) const { return QUrl(QStringLiteral("https://%1:%2/login").arg(host).arg(server_.serverPort())); }
    int requests() const { return requests_; }

private:
    QSslServer server_;
    int requests_ = 0;
};

QSslConfiguration trustingTheLoopbackCertificate()
{
    QSslConfiguration settings = QSslConfiguration::defaultConfiguration();
    settings.addCaCertificate(QSslCertificate(QByteArray(kLoopbackCertificatePem)));
    return settings;
}

// Requests on a connection of their own go over TLS with the peer verified: a certificate that
// is not trusted, or not for the name asked for, ends the request before any byte of it is sent.
TEST(HttpExchangeTls, TheServerIsVerifiedBeforeTheRequestGoesOut)
{
    if (!QSslSocket::supportsSsl()) {
        GTEST_SKIP() << "no TLS backend";
    }
    struct Row {
        const char *name;
        QString host;
        bool trusted;
        bool answered;
    };
    const std::vector<Row> rows = {
        {"trusted certificate for the address", QStringLiteral("127.0.0.1"), true, true},
        {"certificate nobody trusts", QStringLiteral("127.0.0.1"), false, false},
        {"trusted certificate for another name", QStringLiteral("localhost"), true, false},
    };
    // Each row builds a new server and manager, so neither a request count nor an open connection
    // carries over to the next row.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackTlsServer server;
        QNetworkAccessManager manager;
        QNetworkRequest request(server.url(row.host));
        // Without the added CA, the default trust store lacks the loopback certificate and the
        // handshake fails.
        if (row.trusted) {
            request.setSslConfiguration(trustingTheLoopbackCertificate());
        }
        auto send = sendHttpRequest(&manager, request, "POST", "{\"password\":\"p\"}", std::chrono::seconds(60), {});
        if (row.answered) {
            const HttpReply reply = runTask(std::move(send));
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body, QByteArray("secure"));
            EXPECT_EQ(server.requests(), 1);
        } else {
            const auto error = errorOf<NetworkError>(std::move(send));
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, QNetworkReply::SslHandshakeFailedError);
            // A count of zero shows that the failed handshake stopped the request before its
            // headers reached the server.
            EXPECT_EQ(server.requests(), 0);
        }
    }
}

} // namespace
