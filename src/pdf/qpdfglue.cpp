/*
 * Lets qpdf read through an open QIODevice, whose own position is the only cursor: whoever else
 * reads the device moves it too. The device is held by reference and must outlive the source;
 * QpdfDocument declares its file before its QPDF, so the QPDF is destroyed first. Failed seeks and
 * reads are thrown as exceptions.
 */
#include "qpdfglue.h"

#include <cstring>
#include <stdexcept>

namespace pdfstamp {

namespace {

class DeviceInputSource : public InputSource {
public:
    DeviceInputSource(const QString &name, QIODevice &device) : m_name(name.toStdString()), m_device(device) {}

    // Returns the offset of the first CR or LF and leaves the position after the whole run of
    // them: from 0 in "ab\r\n\ncd" it returns 2 and stops at 5. With no line end left, both are
    // the end of the data.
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
            if (!eol)
                continue;
            const qpdf_offset_t found = start + (eol - buffer);
            // The block read went past the line end, so the position must come back before the run
            // is skipped.
            seek(found + 1, SEEK_SET);
            char ch;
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
    qpdf_offset_t tell() override { return m_device.pos(); }
    void seek(qpdf_offset_t offset, int whence) override {
        qint64 to = offset;
        if (whence == SEEK_CUR)
            to += m_device.pos();
        else if (whence == SEEK_END)
            to += m_device.size();
        if (to < 0 || !m_device.seek(to))
            throw std::runtime_error(m_name + ": cannot seek to " + std::to_string(to));
    }
    void rewind() override { seek(0, SEEK_SET); }
    size_t read(char *buffer, size_t length) override {
        // Taken before the read moves the position: qpdf asks for the offset where the last read
        // began.
        last_offset = tell();
        const qint64 got = m_device.read(buffer, qint64(length));
        if (got < 0)
            throw std::runtime_error(m_name + ": " + m_device.errorString().toStdString());
        return size_t(got);
    }
    // The device still holds the byte, so stepping back one is enough.
    void unreadCh(char) override { seek(-1, SEEK_CUR); }

private:
    std::string m_name;
    QIODevice &m_device;
};

} // namespace

std::shared_ptr<InputSource> inputSourceFor(const QString &name, QIODevice &device) {
    return std::make_shared<DeviceInputSource>(name, device);
}

} // namespace pdfstamp
