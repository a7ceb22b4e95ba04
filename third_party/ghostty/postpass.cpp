// Rewrites the C that wasm2c made of a module so that every function keeps the
// linear memory's base and size in locals of its own:
//
//   i32_load(&instance->w2c_memory, a)  ->  i32_load_b(wmb, a)
//   memory_fill(&instance->w2c_memory, d, v, n)  ->  memory_fill_b(wmb, wms, d, v, n)
//
// wasm2c's accessors read instance->w2c_memory.data for every access, and as
// any store into linear memory may alias the instance, the compiler has to
// load the base again after every store. A local whose address is never taken
// cannot be aliased, so the base stays in a register. The locals are reloaded
// after every call that can grow the memory (a call to a module function, an
// indirect call, an import, memory.grow).
//
// The memory is guarded by pages (the runtime in runtime/), so loads and stores
// need no size check; only the bulk operations check against the size.
//
// The pass checks its own work and fails the build when the rewritten sites do
// not match the original accesses one for one: each kind of access is counted
// before and after, no access through the instance may be left in a module
// function, and every call site must be followed by a reload.
//
//   wasm2c_postpass <file.c>   (rewritten in place)

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string memoryArg = "(&instance->w2c_memory, ";
const std::string copyArg = "memory_copy(&instance->w2c_memory, &instance->w2c_memory, ";
const std::string fillArg = "memory_fill(&instance->w2c_memory, ";
const std::string reload = " wmb = instance->w2c_memory.data; wms = instance->w2c_memory.size;";

[[noreturn]] void fail(const std::string &why, size_t line = 0)
{
    std::cerr << "wasm2c_postpass: " << why;
    if (line)
        std::cerr << " (line " << line << ")";
    std::cerr << "\n";
    std::exit(1);
}

bool startsWith(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool isIdent(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The accessor name right before position `at` (where "(&instance->..." starts).
std::string nameBefore(const std::string &line, size_t at)
{
    size_t from = at;
    while (from > 0 && isIdent(line[from - 1]))
        --from;
    return line.substr(from, at - from);
}

// Counts accesses through the instance by accessor name.
void countAccesses(const std::string &line, std::map<std::string, long> &counts)
{
    for (size_t at = line.find(memoryArg); at != std::string::npos; at = line.find(memoryArg, at + 1))
        ++counts[nameBefore(line, at)];
}

// A call that can grow the memory or run code that does.
bool hasCall(const std::string &line)
{
    if (line.find("CALL_INDIRECT(") != std::string::npos || line.find("wasm_rt_grow_memory(") != std::string::npos
        || line.find("(*Z_") != std::string::npos)
        return true;
    for (size_t at = line.find("w2c_"); at != std::string::npos; at = line.find("w2c_", at + 1)) {
        if (at > 0 && isIdent(line[at - 1]))
            continue;
        size_t end = at + 4;
        while (end < line.size() && isIdent(line[end]))
            ++end;
        if (line.compare(end, 9, "(instance") == 0)
            return true;
    }
    return false;
}

bool isModuleFunction(const std::string &line)
{
    if (!startsWith(line, "static ") || line.empty() || line.back() != '{')
        return false;
    const size_t name = line.find(" w2c_");
    const size_t instance = line.find("_instance_t* instance");
    return name != std::string::npos && instance != std::string::npos && name < instance
        && line.find('(') < instance;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        fail("usage: wasm2c_postpass <file.c>");
    std::vector<std::string> lines;
    {
        std::ifstream in(argv[1]);
        if (!in)
            fail(std::string("cannot read ") + argv[1]);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }

    std::map<std::string, long> before, after, rewritten;
    for (const auto &line : lines)
        countAccesses(line, before);

    std::vector<std::string> out;
    out.reserve(lines.size() + 64);
    std::vector<std::string> loads, stores;
    bool helpersDone = false;
    bool inFunction = false;
    bool prologueSeen = false;
    long functions = 0, calls = 0, reloads = 0;

    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        const size_t number = i + 1;
        if (line == "#define wasm_asm __asm__")
            line = "#define wasm_asm(X)";  // wasm2c's accessors are no longer used in module functions

        if (!inFunction) {
            if (startsWith(line, "DEFINE_LOAD("))
                loads.push_back(line.substr(12));
            else if (startsWith(line, "DEFINE_STORE("))
                stores.push_back(line.substr(13));
            if (isModuleFunction(line)) {
                inFunction = true;
                prologueSeen = false;
                ++functions;
            }
            out.push_back(line);
            // The based accessors follow wasm2c's last accessor definition.
            if (!helpersDone && startsWith(line, "DEFINE_STORE(i64_store32,")) {
                helpersDone = true;
                out.push_back("");
                out.push_back("/* Accessors on a base held in a local (wasm2c_postpass). */");
                out.push_back("#if WABT_BIG_ENDIAN");
                out.push_back("#error \"wasm2c_postpass supports little-endian targets only\"");
                out.push_back("#endif");
                out.push_back("#define DEFINE_BASED_LOAD(name, t1, t2, t3) \\");
                out.push_back("  static inline t3 name##_b(u8* base, u64 addr) { \\");
                out.push_back("    t1 result; wasm_rt_memcpy(&result, base + addr, sizeof(t1)); return (t3)(t2)result; }");
                out.push_back("#define DEFINE_BASED_STORE(name, t1, t2) \\");
                out.push_back("  static inline void name##_b(u8* base, u64 addr, t2 value) { \\");
                out.push_back("    t1 wrapped = (t1)value; wasm_rt_memcpy(base + addr, &wrapped, sizeof(t1)); }");
                for (const auto &args : loads)
                    out.push_back("DEFINE_BASED_LOAD(" + args);
                for (const auto &args : stores)
                    out.push_back("DEFINE_BASED_STORE(" + args);
                out.push_back("static inline void memory_fill_b(u8* base, u64 size, u32 d, u32 val, u32 n) {");
                out.push_back("  if (UNLIKELY(d + (u64)n > size)) TRAP(OOB);");
                out.push_back("  memset(base + d, val, n);");
                out.push_back("}");
                out.push_back("static inline void memory_copy_b(u8* base, u64 size, u32 d, u32 s, u32 n) {");
                out.push_back("  if (UNLIKELY(d + (u64)n > size || s + (u64)n > size)) TRAP(OOB);");
                out.push_back("  memmove(base + d, base + s, n);");
                out.push_back("}");
            }
            continue;
        }

        if (line == "}") {
            inFunction = false;
            if (!prologueSeen)
                fail("a module function without FUNC_PROLOGUE", number);
            out.push_back(line);
            continue;
        }
        if (line == "  FUNC_PROLOGUE;") {
            prologueSeen = true;
            out.push_back(line);
            out.push_back("  u8* wmb = instance->w2c_memory.data; u64 wms = instance->w2c_memory.size; (void)wms;");
            continue;
        }

        std::map<std::string, long> here;
        countAccesses(line, here);
        if (!here.empty() && !prologueSeen)
            fail("a memory access before FUNC_PROLOGUE", number);
        for (size_t at = line.find(copyArg); at != std::string::npos; at = line.find(copyArg, at)) {
            line.replace(at, copyArg.size(), "memory_copy_b(wmb, wms, ");
            ++rewritten["memory_copy"];
        }
        for (size_t at = line.find(fillArg); at != std::string::npos; at = line.find(fillArg, at)) {
            line.replace(at, fillArg.size(), "memory_fill_b(wmb, wms, ");
            ++rewritten["memory_fill"];
        }
        for (size_t at = line.find(memoryArg); at != std::string::npos; at = line.find(memoryArg, at + 1)) {
            const std::string name = nameBefore(line, at);
            if (name == "wasm_rt_grow_memory")
                continue;  // memory.grow itself, followed by a reload
            const bool known = name.find("_load") != std::string::npos || name.find("_store") != std::string::npos;
            if (!known)
                fail("an unknown access through the instance: " + name, number);
            line.replace(at, memoryArg.size(), "_b(wmb, ");
            ++rewritten[name];
        }
        if (line.find("w2c_memory") != std::string::npos && line.find("wasm_rt_grow_memory(") == std::string::npos)
            fail("an access to the memory left unrewritten: " + line, number);
        if (hasCall(line)) {
            ++calls;
            const size_t first = line.find_first_not_of(' ');
            const bool isReturn = first != std::string::npos && startsWith(line.substr(first), "return ");
            if (!isReturn) {
                if (line.empty() || line.back() != ';')
                    fail("a call that is not a whole statement: " + line, number);
                line += reload;
                ++reloads;
            } else {
                ++reloads;  // nothing runs after it in this function
            }
        }
        out.push_back(line);
    }
    if (inFunction)
        fail("the file ends inside a function");
    if (!helpersDone)
        fail("no 'DEFINE_STORE(i64_store32,' line to put the based accessors after");
    if (functions == 0)
        fail("no module functions found");
    if (calls != reloads)
        fail("a call without a reload");

    for (const auto &line : out)
        countAccesses(line, after);
    // Every access is either rewritten or left outside module functions.
    for (const auto &[name, count] : before) {
        const long left = after.count(name) ? after.at(name) : 0;
        const long done = rewritten.count(name) ? rewritten.at(name) : 0;
        if (left + done != count)
            fail("accesses of " + name + " do not add up: " + std::to_string(count) + " before, "
                 + std::to_string(done) + " rewritten, " + std::to_string(left) + " left");
    }
    long total = 0;
    for (const auto &[name, count] : rewritten)
        total += count;

    std::ofstream file(argv[1], std::ios::trunc);
    for (const auto &line : out)
        file << line << '\n';
    if (!file)
        fail(std::string("cannot write ") + argv[1]);
    std::cout << "wasm2c_postpass: " << functions << " functions, " << total << " memory accesses on a local base, "
              << calls << " calls followed by a reload\n";
    return 0;
}
