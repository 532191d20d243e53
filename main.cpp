// SPDX-License-Identifier: MIT
// wordlist: builds a singly linked list of five words and prints it, one word a line.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

class Word {
public:
    std::string text;
    Word* next = nullptr;

    Word(std::string _text) { text = _text; }
};

// Word leaves its successor alone when destroyed, so a chain is freed node by node.
static void release(Word* head)
{
    while (head != nullptr) {
        Word* const next = head->next;
        delete head;
        head = next;
    }
}

// Prints "wordlist: PROBLEM" or "wordlist: PROBLEM: REASON" on standard error. The line is
// composed first and goes out in one write(2), so that it cannot interleave with another
// writer's output; it is composed without allocating, as memory may be what ran out.
static void report(const char* problem, const char* reason = nullptr)
{
    constexpr std::size_t room = 256; // far more than any message the program has
    std::array<char, room> line{};
    const int length = std::snprintf(line.data(), line.size(), "wordlist: %s%s%s\n", problem,
        reason != nullptr ? ": " : "", reason != nullptr ? reason : "");
    if (length > 0) {
        // A diagnostic that cannot be written has nowhere left to be reported.
        const ssize_t written = write(STDERR_FILENO, line.data(),
            std::min(static_cast<std::size_t>(length), line.size() - 1));
        static_cast<void>(written);
    }
}

int main()
{
    Word* head = nullptr;
    try {
        head = new Word("one");
        head->next = new Word("two");
        head->next->next = new Word("three");
        head->next->next->next = new Word("four");
        head->next->next->next->next = new Word("five");
    } catch (const std::bad_alloc&) {
        release(head);
        report("memory exhausted");
        return 1;
    }

    Word* temp = head;
    while (temp != nullptr) {
        std::cout << temp->text << std::endl;
        temp = temp->next;
    }
    // std::endl has flushed each line; a stream whose write failed stays failed, so this one
    // check after the loop sees a failure at any line, and the flush leaves nothing to write.
    int status = 0;
    if (!std::cout.flush()) {
        // libstdc++ and libc++ leave in errno what the failed write(2) got (the standard does not
        // say), and the suite checks that with both.
        report("write error", std::strerror(errno));
        status = 1;
    }
    // A file system may report a write it could not complete only when the file is closed.
    // close(2) rather than fclose(3): the runtime flushes std::cout and stdout again at exit,
    // which with nothing left in their buffers writes nothing, but must not meet a closed FILE.
    if (status == 0 && close(STDOUT_FILENO) != 0) {
        report("write error", std::strerror(errno));
        status = 1;
    }

    release(head);
    return status;
}
