#pragma once
/// Places in script text: a file and a start and end line and column. Tokens,
/// script errors and expression-tree nodes carry one so that messages can point
/// into the script.

#include <cstdint>
#include <cstdio>

class TextFile;
class BString;

/// A span of script text. Positions are 1-based; an empty location has no file
/// and all positions 0. Copied by value; the file is not owned.
class TextLoc {
  public:
    TextFile* file = nullptr;  ///< Not owned. Null when the location names no place.
    uint16_t column = 0;
    uint16_t line = 0;
    uint16_t end_column = 0;
    uint16_t end_line = 0;

    TextLoc() = default;
    TextLoc(TextFile* where, int line_no, int column_no, int end_line_no, int end_column_no);

    /// No file, all positions 0.
    void clear();
    /// Takes the other's file and start position.
    void copy_start(const TextLoc& other);
    /// Takes the other's end position when both lie in the same file.
    void extend_to(const TextLoc& other);
    /// Start := the position of the character the file's reader returned last
    /// (characters given back do not count as read).
    void mark_start();
    /// The same into the end position.
    void mark_end();
    /// The script text the location covers; the end line is clamped into the
    /// lines the file holds (in this location).
    void text(BString& out);
    /// A copy of the file's path; the empty text without a file.
    void file_name(BString& out) const;
};

/// A 1-based growable vector of locations; slot 0 is never an entry.
class TextLocVector {
  public:
    int32_t count = 0;
    int32_t limit = 0;
    TextLoc* items = nullptr;  ///< Owned. `limit` + 1 entries; null when empty.

    TextLocVector() = default;
    TextLocVector(const TextLocVector&) = delete;
    TextLocVector& operator=(const TextLocVector&) = delete;
    ~TextLocVector() { release(); }

    /// Storage for `limit` + 1 empty locations; "VECTOR NOT EMPTY" when the
    /// vector already has storage.
    void create(int n, int max);
    /// Creates when empty, grows keeping the entries, then `count` := n.
    void resize(int n, int max);
    /// Stores a copy at `count` + 1, growing by 8 slots when full.
    void append(const TextLoc& where);
    void release();

    TextLoc& operator[](int k) { return items[k]; }
    const TextLoc& operator[](int k) const { return items[k]; }

    /// Writes "TextFile=%p (L%d,C%d) to (L%d,C%d) %s\n" for a location with a
    /// file, "TextFile=%p\n" otherwise.
    static void report(const TextLoc& where, FILE* stream);
};
