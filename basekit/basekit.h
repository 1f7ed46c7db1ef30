#ifndef QUORVANE_BASEKIT_BASEKIT_H_
#define QUORVANE_BASEKIT_BASEKIT_H_

// basekit: the base library under the envelope code, the signature library
// and the service handler library. SOAP envelopes (libxml2 documents), XML
// elements and attributes, strings, string hashes, byte arrays, standard-I/O
// streams and a small object header, behind a flat C interface.
//
// Conventions of every operation:
//  - The result is an int: 0 (QUORVANE_SUCCESS) or one of the codes below;
//    callers pass the code on unchanged. Out-parameters are written only on
//    success unless a function says otherwise.
//  - MB texts are NUL-terminated UTF-8; WC texts are wchar_t (UTF-32 here).
//  - Character-set names are iconv names ("UTF-8", "Shift_JIS", "EUC-JP",
//    ...). A NULL charset where one is allowed means the default: UTF-8 for
//    output, the document's own declaration (else UTF-8) for parsing. An
//    empty name is refused: iconv would silently take the locale's charset.
//  - Handles of envelopes, strings, hashes, byte arrays and streams are owned
//    by whoever created them and freed with their Release function.
//    QuorvaneBlock, QuorvaneXMLElm, QuorvaneXMLAttr and QuorvaneXMLNamespace
//    are views into an envelope: never released, valid while the envelope
//    lives and the node is not removed.
//  - Functions that return a QuorvaneString through an out-parameter create
//    a new string object that the caller releases with QuorvaneStringRelease.
//
// Thread-safety: QuorvaneInitialize/QuorvaneUltimate may be called from any
// thread at any time (reference-counted). Every other function may run
// concurrently on different objects; one object (an envelope with its views,
// a string, a hash, a byte array, a stream) is used by one thread at a time.

#include <stddef.h>
#include <stdio.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- result codes --------------------------------------------------------
#define QUORVANE_SUCCESS 0
#define QUORVANE_ERR_INVALID_ARG 0x20000001
#define QUORVANE_ERR_NO_MEMORY 0x10001
#define QUORVANE_ERR_OUT_OF_RANGE 0x10002
#define QUORVANE_ERR_READ 0x40001
#define QUORVANE_ERR_WRITE 0x40002
#define QUORVANE_ERR_OPEN 0x48001
// basekit's own codes.
#define QUORVANE_ERR_END_OF_STREAM 0x40010    // input ended before the request
#define QUORVANE_ERR_NOT_INITIALIZED 0x80001  // QuorvaneUltimate without Initialize
#define QUORVANE_ERR_XML_PARSE 0x80101        // text is not well-formed XML
#define QUORVANE_ERR_XML_DOCTYPE 0x80102      // document type declarations are refused
#define QUORVANE_ERR_NOT_ENVELOPE 0x80103     // root element is not an Envelope
#define QUORVANE_ERR_NO_BODY 0x80104          // envelope without Body element
#define QUORVANE_ERR_XML_SERIALIZE 0x80105    // serialisation failed
#define QUORVANE_ERR_XML_NAME 0x80106         // invalid element or attribute name
#define QUORVANE_ERR_CHARSET_UNKNOWN 0x80201  // iconv does not know the charset
#define QUORVANE_ERR_CHARSET_CONVERT \
  0x80202                                  // bytes invalid in the source charset
                                           // or not representable in the target
#define QUORVANE_ERR_NOT_FOUND 0x80301     // hash key absent
#define QUORVANE_ERR_BAD_VALUE 0x80302     // value not of the asked type
#define QUORVANE_ERR_UNKNOWN_TYPE 0x80303  // value type name not "string"/"boolean"

// ---- handles ---------------------------------------------------------------
typedef struct QuorvaneEnvelopeRec* QuorvaneEnvelope;
typedef struct QuorvaneNodeRec* QuorvaneBlock;   // a header or body block
typedef struct QuorvaneNodeRec* QuorvaneXMLElm;  // any element
typedef struct QuorvaneAttrRec* QuorvaneXMLAttr;
typedef struct QuorvaneNamespaceRec* QuorvaneXMLNamespace;
typedef struct QuorvaneStringRec* QuorvaneString;
typedef struct QuorvaneStringHashRec* QuorvaneStringHash;
typedef struct QuorvaneByteArrayRec* QuorvaneByteArray;
typedef struct QuorvaneStreamRec* QuorvaneStream;

// ---- library ---------------------------------------------------------------
// Sets the library up (libxml2). `reserved`
// must be NULL. Reference-counted: each successful call needs one
// QuorvaneUltimate. Shut-down never tears down libxml2 or OpenSSL globally,
// since other threads may still be working.
int QuorvaneInitialize(void* reserved);
int QuorvaneUltimate(void);

// ---- envelope --------------------------------------------------------------
// Parses the bytes as an XML document in `charset` (NULL: as the document
// declares itself, else UTF-8) into a new envelope. The envelope does not
// depend on `bytes` afterwards. Blanks are kept; a document type
// declaration is refused; nothing is fetched from the network. The root must
// be an element named Envelope.
int QuorvaneEnvelopeCreateCharEncoding(const char* charset, QuorvaneByteArray bytes,
                                       QuorvaneEnvelope* envelope);
// Serialises the whole envelope in `charset` (NULL: UTF-8), XML declaration
// included, into `bytes` (replacing its content). The data are followed by a
// NUL beyond the size.
int QuorvaneEnvelopeGetCharEncodingString(QuorvaneEnvelope envelope, const char* charset,
                                          QuorvaneByteArray bytes);
// Serialises the SOAP Body subtree as inclusive Canonical XML 1.0 without
// comments (in-scope namespace declarations land on Body), converted to
// `charset` (NULL: UTF-8), into `bytes`. The bytes are the same for an
// unchanged Body whatever the layout of the rest of the envelope, so they
// serve as the signed bytes. QUORVANE_ERR_NO_BODY without Body.
int QuorvaneEnvelopeGetBodyCharEncodingString(QuorvaneEnvelope envelope, const char* charset,
                                              QuorvaneByteArray bytes);
// Appends a new, empty header block `name` (no namespace) to the Header,
// creating the Header as the Envelope's first child when absent.
int QuorvaneEnvelopeAddHeaderBlockMB(QuorvaneEnvelope envelope, const char* name,
                                     QuorvaneBlock* block);
// Cursor walks over the element children of Header / Body: *block NULL
// starts at the first, otherwise moves to the next; NULL at the end (result
// 0). A missing Header or Body gives NULL at once.
int QuorvaneEnvelopeGetNextHeaderBlock(QuorvaneEnvelope envelope, QuorvaneBlock* block);
int QuorvaneEnvelopeGetNextBodyBlock(QuorvaneEnvelope envelope, QuorvaneBlock* block);
// Frees the envelope and every view into it. NULL does nothing.
int QuorvaneEnvelopeRelease(QuorvaneEnvelope envelope);

// ---- block (a header or body block; also usable as an element) -------------
int QuorvaneBlockGetName(QuorvaneBlock block, QuorvaneString* localName);
// *ns NULL when the block is in no namespace.
int QuorvaneBlockGetNamespace(QuorvaneBlock block, QuorvaneXMLNamespace* ns);
// Puts the block into namespace `uri`, declared with `prefix` (NULL or "":
// default namespace) on the block itself, never on an ancestor.
int QuorvaneBlockSetNamespaceMB(QuorvaneBlock block, const char* uri, const char* prefix);
// The SOAP actor / mustUnderstand attributes, in the envelope's namespace.
int QuorvaneBlockSetActorAttrMB(QuorvaneBlock block, const char* actor);
int QuorvaneBlockSetMustunderstandAttr(QuorvaneBlock block, int mustUnderstand);
// Appends a child element `name` in the block's own namespace (written with
// the block's prefix).
int QuorvaneBlockAddChildMB(QuorvaneBlock block, const char* name, QuorvaneXMLElm* child);
// First child element whose local name is `name` (any namespace); *child
// NULL when absent (result 0).
int QuorvaneBlockGetChildMB(QuorvaneBlock block, const char* name, QuorvaneXMLElm* child);
// Cursor over the child elements: *child NULL starts, NULL at the end.
int QuorvaneBlockGetNextChild(QuorvaneBlock block, QuorvaneXMLElm* child);

// ---- element ---------------------------------------------------------------
// Typed values: `type` is "string" or "boolean".
//  - setting: `value` points to a QuorvaneString ("string") or an int
//    ("boolean", written "true"/"false");
//  - getting: `value` points to a QuorvaneString that receives a new string
//    object ("string"), or to an int set non-zero for true ("boolean":
//    "true"/"1" or "false"/"0", blanks around allowed; else
//    QUORVANE_ERR_BAD_VALUE).
// An element's value is its text content; setting it replaces all children.
int QuorvaneXMLElmGetName(QuorvaneXMLElm elm, QuorvaneString* localName);
int QuorvaneXMLElmAddChildMB(QuorvaneXMLElm elm, const char* name, QuorvaneXMLElm* child);
int QuorvaneXMLElmGetChildMB(QuorvaneXMLElm elm, const char* name, QuorvaneXMLElm* child);
int QuorvaneXMLElmGetNextChild(QuorvaneXMLElm elm, QuorvaneXMLElm* child);
int QuorvaneXMLElmSetNamespaceMB(QuorvaneXMLElm elm, const char* uri, const char* prefix);
int QuorvaneXMLElmGetNamespace(QuorvaneXMLElm elm, QuorvaneXMLNamespace* ns);
// Adds (or replaces) attribute `name` (no namespace; a "prefix:local" name
// takes the namespace of that prefix in scope). *attr may be NULL-pointer.
int QuorvaneXMLElmAddAttributeMB(QuorvaneXMLElm elm, const char* name, const char* type,
                                 const void* value, QuorvaneXMLAttr* attr);
// First attribute whose local name is `name` (any namespace); *attr NULL
// when absent (result 0).
int QuorvaneXMLElmGetAttributeMB(QuorvaneXMLElm elm, const char* name, QuorvaneXMLAttr* attr);
// The attribute with local name `name` in namespace `uri` (another
// namespace's attribute of the same name is passed over); *attr NULL when
// absent (result 0).
int QuorvaneXMLElmGetAttributeNsMB(QuorvaneXMLElm elm, const char* uri, const char* name,
                                   QuorvaneXMLAttr* attr);
int QuorvaneXMLElmSetValueMB(QuorvaneXMLElm elm, const char* type, const void* value);
int QuorvaneXMLElmGetValueMB(QuorvaneXMLElm elm, const char* type, void* value);
// *textOnly non-zero when every child of the element is text (or CDATA),
// so that its value holds all of its content; zero when it has child
// elements, comments or processing instructions.
int QuorvaneXMLElmIsTextOnly(QuorvaneXMLElm elm, int* textOnly);

// ---- attribute and namespace -------------------------------------------------
// *ns NULL for an attribute in no namespace.
int QuorvaneXMLAttrGetNamespace(QuorvaneXMLAttr attr, QuorvaneXMLNamespace* ns);
// Same typed-value rules as QuorvaneXMLElmGetValueMB.
int QuorvaneXMLAttrGetValueMB(QuorvaneXMLAttr attr, const char* type, void* value);
int QuorvaneXMLNamespaceGetURI(QuorvaneXMLNamespace ns, QuorvaneString* uri);
// Empty string for a default namespace.
int QuorvaneXMLNamespaceGetPrefix(QuorvaneXMLNamespace ns, QuorvaneString* prefix);

// ---- string ------------------------------------------------------------------
int QuorvaneStringCreate(QuorvaneString* str);
int QuorvaneStringCreateWithMB(const char* text, QuorvaneString* str);
int QuorvaneStringCreateWithWC(const wchar_t* text, QuorvaneString* str);
int QuorvaneStringSetStringMB(QuorvaneString str, const char* text);
int QuorvaneStringSetStringWC(QuorvaneString str, const wchar_t* text);
// Pointer to the UTF-8 text, valid until the string changes or is released.
int QuorvaneStringGetStringMB(QuorvaneString str, const char** text);
// The text converted to `charset` (NULL: UTF-8) into `bytes` (replacing its
// content; followed by a NUL beyond the size).
int QuorvaneStringGetCharEncodingString(QuorvaneString str, const char* charset,
                                        QuorvaneByteArray bytes);
// The text as US-ASCII into `bytes`; QUORVANE_ERR_CHARSET_CONVERT when it
// holds other characters.
int QuorvaneStringGetStringUSASCII(QuorvaneString str, QuorvaneByteArray bytes);
// Replaces the text with a swprintf-style wide format ("%s"/"%hs" take a
// narrow text, "%ls" a wide one).
int QuorvaneStringFormatWC(QuorvaneString str, const wchar_t* format, ...);
// *result 0 when the texts are equal, else non-zero (<0 / >0 in byte order).
int QuorvaneStringCompareMB(QuorvaneString str, const char* text, int* result);
// Converts all bytes of `in` from charset `from` to charset `to` into `out`
// (replacing its content). A NUL in the input is converted like any
// character, so NUL-terminated input stays NUL-terminated. NULL or empty
// charset names are refused. On failure `out` is left empty.
int QuorvaneStringConvertCharEncoding(const char* from, QuorvaneByteArray in, const char* to,
                                      QuorvaneByteArray out);
int QuorvaneStringRelease(QuorvaneString str);  // NULL does nothing

// ---- string hash (string key -> caller's pointer) ----------------------------
// The hash never frees the values; use ApplyToValues before Release for that.
int QuorvaneStringHashCreate(QuorvaneStringHash* hash);
// Stores value under key (replacing what was stored there).
int QuorvaneStringHashSetValue(QuorvaneStringHash hash, QuorvaneString key, void* value);
// QUORVANE_ERR_NOT_FOUND when the key is absent (*value untouched).
int QuorvaneStringHashGetValue(QuorvaneStringHash hash, QuorvaneString key, void** value);
// Removes key; QUORVANE_ERR_NOT_FOUND when absent.
int QuorvaneStringHashRemove(QuorvaneStringHash hash, QuorvaneString key);
// Calls fn(value, user) for every stored value, in key order.
typedef void (*QuorvaneStringHashValueFunc)(void* value, void* user);
int QuorvaneStringHashApplyToValues(QuorvaneStringHash hash, QuorvaneStringHashValueFunc fn,
                                    void* user);
int QuorvaneStringHashRelease(QuorvaneStringHash hash);  // NULL does nothing

// ---- byte array ----------------------------------------------------------------
// A growable run of bytes, always followed by one NUL beyond its size (so a
// text in it can be used as a C string). Data are copied in.
int QuorvaneByteArrayCreate(QuorvaneByteArray* array);
int QuorvaneByteArrayCreateWithData(const void* data, size_t size, QuorvaneByteArray* array);
// Pointers to the bytes, valid until the array changes or is released.
int QuorvaneByteArrayBegin(QuorvaneByteArray array, unsigned char** begin);
int QuorvaneByteArrayBeginConst(QuorvaneByteArray array, const unsigned char** begin);
int QuorvaneByteArrayGetSize(QuorvaneByteArray array, size_t* size);
int QuorvaneByteArrayGetBeginSizeConst(QuorvaneByteArray array, const unsigned char** begin,
                                       size_t* size);
int QuorvaneByteArraySetData(QuorvaneByteArray array, const void* data, size_t size);
int QuorvaneByteArrayAppend(QuorvaneByteArray array, const void* data, size_t size);
int QuorvaneByteArrayClear(QuorvaneByteArray array);
// New bytes are zero.
int QuorvaneByteArrayResize(QuorvaneByteArray array, size_t size);
int QuorvaneByteArrayRelease(QuorvaneByteArray array);  // NULL does nothing

// ---- stream ----------------------------------------------------------------------
// A stream reads from one FILE and writes to another. The stdio form uses
// the process's standard input and output; the file form takes the caller's
// FILEs (either may be NULL), which the stream never closes.
int QuorvaneCStdioCreateForStdio(QuorvaneStream* stream);
int QuorvaneCStdioCreateForFiles(FILE* in, FILE* out, QuorvaneStream* stream);
// Binary mode is the only mode on this platform: accepted and kept as is.
int QuorvaneCStdioSetBinaryMode(QuorvaneStream stream, int binary);
int QuorvaneCStdioRelease(QuorvaneStream stream);  // same as StreamRelease
// Reads up to and including the first occurrence of the `length` bytes of
// `delimiter` into `bytes` (replacing its content; the delimiter is consumed
// and kept at the end). QUORVANE_ERR_END_OF_STREAM when input ends first
// (`bytes` then holds what was read), QUORVANE_ERR_READ on a read error.
int QuorvaneStreamReadToDelm(QuorvaneStream stream, const void* delimiter, size_t length,
                             QuorvaneByteArray bytes);
// Reads exactly `size` bytes into `bytes` (replacing its content);
// QUORVANE_ERR_END_OF_STREAM when input ends first.
int QuorvaneStreamReadWithSize(QuorvaneStream stream, size_t size, QuorvaneByteArray bytes);
// Writes all `size` bytes and flushes: QUORVANE_ERR_WRITE on failure.
int QuorvaneStreamWrite(QuorvaneStream stream, const void* data, size_t size);
int QuorvaneStreamRelease(QuorvaneStream stream);  // NULL does nothing

// ---- object header ---------------------------------------------------------------
// For caller-defined objects: put a QuorvaneObjectHeader first in the
// struct, initialise it with the function that frees the whole object, and
// QuorvaneObjectRelease(obj) calls that function. The free function calls
// QuorvaneObjectReleaseMembers(obj) on the header before freeing the struct.
typedef void (*QuorvaneObjectFreeFunc)(void* object);
typedef struct QuorvaneObjectHeader {
  unsigned int magic;
  QuorvaneObjectFreeFunc release;
} QuorvaneObjectHeader;
int QuorvaneObjectInitialize(void* object, QuorvaneObjectFreeFunc release);
// Calls the object's free function. NULL does nothing; an object whose
// header is not initialised gives QUORVANE_ERR_INVALID_ARG.
int QuorvaneObjectRelease(void* object);
// Clears the header (the free function's own last step before free()).
int QuorvaneObjectReleaseMembers(void* object);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QUORVANE_BASEKIT_BASEKIT_H_
