/*
 * Lets qpdf read from an open Qt device through its InputSource interface. A seek moves only the
 * source's own position; the device itself is moved in read, just before the bytes are fetched.
 * The device is held by reference, so it must outlive the source. The size is fixed at
 * construction, and bytes beyond it are out of reach.
 */
#include "qpdfglue.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pdfstamp {

namespace {

class DeviceInputSource : public InputSource {
public:
    // The device's size is read once: asked at every read it was a system
    // call each, most of the verifier's time on a file of many signatures.
    DeviceInputSource(const QString &name, QIODevice &device, qint64 length)
        : m_name(name.toStdString()), m_device(device),
          m_size(length < 0 ? device.size() : std::min(length, device.size())) {}

    // Returns the offset of the first line-end character and leaves the position after the whole
    // run of them: from the start of "ab\r\n\ncd" it returns 2 and stops at 5. With no line end
    // left it returns the end position.
    qpdf_offset_t findAndSkipNextEOL() override {
        char buffer[8192];
        for (;;) {
            const qpdf_offset_t start = tell();
            const size_t got = read(buffer, sizeof buffer);
            if (got == 0)
                return tell();
            const char *cr = static_cast<const char *>(std::memchr(buffer, '\r', got));
            const char *lf = static_cast<const char *>(std::memchr(buffer, '\n', got));
            const char *eol = cr && lf ? std::min(cr, lf) : cr ? cr : lf;
            // The read has already moved the position on, so the next round takes the following
            // block.
            if (!eol)
                continue;
            const qpdf_offset_t found = start + (eol - buffer);
            seek(found + 1, SEEK_SET);
            char ch;
            // Reads on from the source, not the buffer, as the run may cross the block's end.
            while (read(&ch, 1) == 1) {
                if (ch != '\r' && ch != '\n') {
                    unreadCh(ch);
                    break;
                }
            }
            return found;
        }
    }
    const std::string &getName() const override { return m_name; }
    qpdf_offset_t tell() override { return m_pos; }
    void seek(qpdf_offset_t offset, int whence) override {
        qint64 to = offset;
        if (whence == SEEK_CUR)
            to += m_pos;
        else if (whence == SEEK_END)
            to += size();
        // A position past the end is accepted; reads there return 0.
        if (to < 0)
            throw std::runtime_error(m_name + ": cannot seek to " + std::to_string(to));
        m_pos = to;
    }
    void rewind() override { seek(0, SEEK_SET); }
    size_t read(char *buffer, size_t length) override {
        last_offset = m_pos;
        // With size 100 and position 90, a request for 20 bytes becomes 10.
        const qint64 wanted = std::max<qint64>(0, std::min(qint64(length), size() - m_pos));
        if (wanted == 0)
            return 0;
        // Its own place in the device, which other sources may share.
        if (m_device.pos() != m_pos && !m_device.seek(m_pos))
            throw std::runtime_error(m_name + ": cannot seek to " + std::to_string(m_pos));
        const qint64 got = m_device.read(buffer, wanted);
        if (got < 0)
            throw std::runtime_error(m_name + ": " + m_device.errorString().toStdString());
        m_pos += got;
        return size_t(got);
    }
    // The character is not needed: the device still holds it, so stepping back is enough.
    void unreadCh(char) override { seek(-1, SEEK_CUR); }

private:
    qint64 size() const { return m_size; }

    std::string m_name;
    QIODevice &m_device;
    const qint64 m_size;
    qint64 m_pos = 0;
};

} // namespace

std::shared_ptr<InputSource> inputSourceFor(const QString &name, QIODevice &device, qint64 length) {
    return std::make_shared<DeviceInputSource>(name, device, length);
}

} // namespace pdfstamp
