// wordlist: builds a singly linked list of five words and prints it, one word a line.

#include <cerrno>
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
        std::cerr << "wordlist: memory exhausted" << std::endl;
        return 1;
    }

    int status = 0;
    Word* temp = head;
    while (temp != nullptr) {
        std::cout << temp->text << std::endl;
        if (!std::cout) {
            // errno still holds what the failed write(2) got.
            const int error = errno;
            std::cerr << "wordlist: write error: " << std::strerror(error) << std::endl;
            status = 1;
            break;
        }
        temp = temp->next;
    }

    release(head);
    return status;
}
