/* Marks Windows executables to be run from the swap file when they are started from a
 * network share or a removable drive: IMAGE_FILE_NET_RUN_FROM_SWAP (0x0800) and
 * IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP (0x0400) in the COFF header's Characteristics, what
 * Microsoft's linker sets with /SWAPRUN:NET,CD. GNU ld has no option for them.
 *
 * Windows then copies the whole image to the page file before it runs, so the program's
 * own code and data no longer page in from the medium it was started from: a share that
 * drops or a USB stick that is pulled can't fault a page of the running program.
 *
 *   mark-run-from-swap FILE...
 *
 * Rewrites the two bytes in place, and the optional header's CheckSum when the file has one
 * (GNU ld leaves it 0). Exits 0 when every file is marked (a second run changes nothing),
 * 1 with a message when a file is no PE image or can't be written. Plain C, so that a
 * cross build can compile it with the machine's own compiler in one command. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    kRemovableRunFromSwap = 0x0400,
    kNetRunFromSwap = 0x0800,
    kCheckSumOffset = 64 /* in the optional header, PE32 and PE32+ alike */
};

static uint32_t Le(const unsigned char* p, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

static void PutLe(unsigned char* p, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) p[i] = (unsigned char)(value >> (8 * i));
}

/* The image checksum as imagehlp's CheckSumMappedFile computes it: 16-bit one's-complement
 * sums of the file's words, the checksum field itself taken as zero, plus the length. */
static uint32_t PeCheckSum(unsigned char* bytes, size_t size, size_t checksumAt) {
    uint64_t sum = 0;
    PutLe(bytes + checksumAt, 0, 4);
    for (size_t i = 0; i < size; i += 2) {
        uint32_t word = bytes[i];
        if (i + 1 < size) word |= (uint32_t)bytes[i + 1] << 8;
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint32_t)(sum + size);
}

static int Mark(const char* path) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        fprintf(stderr, "mark-run-from-swap: %s: can't be opened\n", path);
        return 1;
    }
    unsigned char* bytes = NULL;
    size_t size = 0, capacity = 0, got;
    do {
        if (size == capacity) {
            capacity = capacity ? capacity * 2 : 1 << 20;
            unsigned char* grown = realloc(bytes, capacity);
            if (grown == NULL) {
                free(bytes);
                fclose(file);
                fprintf(stderr, "mark-run-from-swap: %s: out of memory\n", path);
                return 1;
            }
            bytes = grown;
        }
        got = fread(bytes + size, 1, capacity - size, file);
        size += got;
    } while (got > 0);
    fclose(file);

    const size_t pe = size >= 64 ? Le(bytes + 60, 4) : 0;
    if (size < 64 || bytes[0] != 'M' || bytes[1] != 'Z' || pe + 24 + 68 > size ||
        memcmp(bytes + pe, "PE\0\0", 4) != 0) {
        fprintf(stderr, "mark-run-from-swap: %s: no PE image\n", path);
        free(bytes);
        return 1;
    }
    const size_t characteristicsAt = pe + 4 + 18;
    const size_t checksumAt = pe + 24 + kCheckSumOffset;
    const uint32_t characteristics = Le(bytes + characteristicsAt, 2);
    const uint32_t marked = characteristics | kNetRunFromSwap | kRemovableRunFromSwap;
    if (marked == characteristics) {
        free(bytes);
        return 0;
    }
    PutLe(bytes + characteristicsAt, marked, 2);
    if (Le(bytes + checksumAt, 4) != 0) {
        PutLe(bytes + checksumAt, PeCheckSum(bytes, size, checksumAt), 4);
    }
    /* Only the header's bytes change: they are written back over the file's first ones. */
    file = fopen(path, "r+b");
    const size_t headerEnd = checksumAt + 4;
    const int written = file != NULL && fwrite(bytes, 1, headerEnd, file) == headerEnd;
    const int closed = file != NULL && fclose(file) == 0;
    free(bytes);
    if (!written || !closed) {
        fprintf(stderr, "mark-run-from-swap: %s: can't be written\n", path);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: mark-run-from-swap FILE...\n");
        return 2;
    }
    int failed = 0;
    for (int i = 1; i < argc; ++i) failed |= Mark(argv[i]);
    return failed;
}
