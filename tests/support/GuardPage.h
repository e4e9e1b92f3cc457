#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace tarvo::test {

// `size` bytes that end where readable memory ends: the page after them can be neither read nor
// written, so touching a byte past their end faults at once (the test dies there) instead of
// passing unseen, as it would in a heap block with more memory after it.
class BytesBeforeGuardPage {
public:
    explicit BytesBeforeGuardPage(std::size_t size) : size_(size) {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t pages = (size + page - 1) / page;
        length_ = (pages + 1) * page;
        void* mapped = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::runtime_error("cannot map memory for a guarded buffer");
        mapping_ = static_cast<std::uint8_t*>(mapped);
        if (::mprotect(mapping_ + pages * page, page, PROT_NONE) != 0) {
            ::munmap(mapping_, length_);
            throw std::runtime_error("cannot protect the guard page");
        }
        data_ = mapping_ + pages * page - size;
    }
    ~BytesBeforeGuardPage() { ::munmap(mapping_, length_); }
    BytesBeforeGuardPage(const BytesBeforeGuardPage&) = delete;
    BytesBeforeGuardPage& operator=(const BytesBeforeGuardPage&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    std::size_t length_ = 0;
    std::uint8_t* mapping_ = nullptr;
    std::uint8_t* data_ = nullptr;
};

}  // namespace tarvo::test
