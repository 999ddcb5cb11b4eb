#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tillvane {

// One printer opened by a print job; each spool hands out its own kind.
struct SpoolPrinter {
    virtual ~SpoolPrinter() = default;
};

// The print system, as the printer commands see it: a queue is opened, a raw
// document started on it, its bytes written in one or more parts, the page and
// document ended and the queue closed. A call that fails leaves its code for
// last_error() on the calling thread.
class PrintSpool {
public:
    virtual ~PrintSpool() = default;

    // The names of the queues this user can print to, in the print system's
    // order; empty when there are none, nothing when the listing failed.
    virtual std::optional<std::vector<std::string>> list_printers() = 0;

    // Nothing when there is no queue of that name. A printer that was opened
    // must be closed with close_printer, which frees it.
    virtual SpoolPrinter* open_printer(const std::string& name) = 0;
    // Starts a job of raw data (passed to the printer untouched) named `title`.
    virtual bool start_doc(SpoolPrinter* printer, const std::string& title) = 0;
    virtual bool start_page(SpoolPrinter* printer) = 0;
    // Hands over up to `size` bytes and answers how many were taken (0 or
    // nothing when the write failed).
    virtual std::optional<std::size_t> write(SpoolPrinter* printer, const std::uint8_t* data, std::size_t size) = 0;
    virtual bool end_page(SpoolPrinter* printer) = 0;
    virtual bool end_doc(SpoolPrinter* printer) = 0;
    virtual void close_printer(SpoolPrinter* printer) = 0;

    // The code of the last failed call on this thread.
    virtual unsigned long last_error() = 0;
};

// The computer's own print system (on Linux, CUPS: platform/cups/).
std::unique_ptr<PrintSpool> make_system_spool();

}  // namespace tillvane
