// Hostile replies: every reader of a payload and the link's chunk handling, fed arbitrary
// bytes. Built as a libFuzzer target (clang, ASan, UBSan) and as a corpus replay for the
// test suite.

#include "Commands.h"
#include "TChunker.h"
#include "TKVComm.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quorvane;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void ReadAsEveryReplyForm(std::string_view payload)
{
    const TIdentity identity = SplitIdentity(payload);
    Check(identity.Model.size() + identity.Version.size() <= payload.size());
    Check(VisibleText(identity.Model).size() >= identity.Model.size());
    (void)IsAcknowledgement(payload);
    const TParamBlock block = BlockFromPayload(payload);
    (void)BufToHex(block.Key);
    (void)LbtFromPayload(payload);
    TParamBytes bytes{};
    (void)HexToBuf(payload, bytes);
    (void)FrequencyMHz(int(payload.size() % 6) - 1, payload, int(payload.size() % 42) - 1);
}

// The first byte picks where the stream is cut, the rest is what the line carried.
void FeedThroughTheLink(const std::uint8_t *data, std::size_t size)
{
    static TKVComm link;
    TChunker chunker(128);
    const std::size_t step = size > 0 ? 1 + data[0] % 64 : 1;
    QByteArray joined;
    for (std::size_t offset = 1; offset < size; offset += step) {
        const auto length = qsizetype(std::min(step, size - offset));
        QList<QByteArray> chunks =
            chunker.Append(QByteArray(reinterpret_cast<const char *>(data + offset), length));
        if (offset % 3 == 0 && chunker.HasPending())
            chunks.append(chunker.Flush()); // a quiet line
        for (const QByteArray &chunk : chunks) {
            Check(!chunk.isEmpty() && chunk.size() <= 128);
            joined += chunk;
            link.DoReceiveData(nullptr, reinterpret_cast<const std::uint8_t *>(chunk.constData()),
                               std::uint16_t(chunk.size()));
            const ByteString text = link.GetReplyText();
            Check(text.size() <= 126 &&
                  (text.empty() || text.size() == std::size_t(chunk.size() - 2)));
            (void)link.GetReplyBlock();
            (void)link.GetReplyByte();
        }
    }
    joined += chunker.Flush();
    Check(size == 0 ||
          joined == QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ReadAsEveryReplyForm({reinterpret_cast<const char *>(data), size});
    FeedThroughTheLink(data, size);
    return 0;
}
