// libzarvo as the payroll engine meets it: loaded at run time, ZARVO its
// only symbol, and a call through the looked-up pointer posting for the
// loan on the calling thread.
//
// This program does not link libzarvo; the data library it shares with the
// module is the same loaded object, so the queue and the thread's records
// seen here are the module's.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "datalib/record_codec.h"
#include "datalib/tab_n_queue.h"
#include "datalib/thread_binding.h"
#include "module/platform_interface.h"
#include "runtime/runtime.h"
#include "store/store.h"
#include "tests/support/fixture_store.h"

#ifndef ZARVO_MODULE_PATH
#error "ZARVO_MODULE_PATH must name the built libzarvo"
#endif

namespace zarvo {
namespace {

using store::Row;
using store::Table;

// The names of the symbols the module defines for others to link against:
// every defined global or weak entry of its dynamic symbol table.
std::set<std::string> defined_dynamic_symbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> image{std::istreambuf_iterator<char>(in), {}};
  if (image.size() < sizeof(Elf64_Ehdr)) throw std::runtime_error("cannot read " + path);
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    throw std::runtime_error(path + " is not a 64-bit ELF file");

  auto section = [&](std::size_t index) {
    Elf64_Shdr s;
    std::memcpy(&s, image.data() + header.e_shoff + index * header.e_shentsize, sizeof s);
    return s;
  };
  std::set<std::string> names;
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symtab = section(i);
    if (symtab.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr strtab = section(symtab.sh_link);
    for (std::size_t k = 1; k < symtab.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym sym;
      std::memcpy(&sym, image.data() + symtab.sh_offset + k * sizeof sym, sizeof sym);
      const unsigned binding = ELF64_ST_BIND(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF || binding == STB_LOCAL) continue;
      names.insert(image.data() + strtab.sh_offset + sym.st_name);
    }
  }
  return names;
}

// Loaded once for the suite, as the payroll engine loads it once per run.
class ModuleLoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Not in the process yet: this test is what loads it.
    ASSERT_EQ(dlopen(ZARVO_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "libzarvo was already in the process";
    module_ = dlopen(ZARVO_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
  }
  static void TearDownTestSuite() {
    if (module_ != nullptr) dlclose(module_);
    module_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(module_, nullptr); }

  static inline void* module_ = nullptr;
};

TEST_F(ModuleLoadTest, ZarvoIsTheOnlySymbolTheModuleDefines) {
  EXPECT_EQ(defined_dynamic_symbols(ZARVO_MODULE_PATH), std::set<std::string>{"ZARVO"});

  EXPECT_NE(dlsym(module_, "ZARVO"), nullptr) << dlerror();
  // The module's own operations and the value rules linked into it stay
  // inside; a lookup through the handle must not find them.
  for (const char* internal : {"_ZN5zarvo9deduction12GenerarCuotaERNS0_3RunE",
                               "_ZN5zarvo9deduction13VerificarPagoERNS0_3RunE", "_ZN5zarvo11round_wholeEd"}) {
    EXPECT_EQ(dlsym(module_, internal), nullptr) << internal;
  }
}

TEST_F(ModuleLoadTest, CallThroughTheLoadedSymbolPostsTheInstallment) {
  using Procedure = void (*)();
  const auto zarvo_run = reinterpret_cast<Procedure>(dlsym(module_, "ZARVO"));
  ASSERT_NE(zarvo_run, nullptr) << dlerror();

  testing::FixtureStore store;
  ThreadFiles& files = thread_files();
  files.msp = MSP{};
  files.msp.Empleado = "E1";
  files.msp.N_Prestamo = "MOD1";
  files.msp.F_Inicio = RecordDate::of(1, 1, 2021);
  files.msp.Valor = 1200;
  files.msp.Plazo = 360;
  files.msp.Amortizacion = 30;
  files.msp.Cuota = 100;
  files.cmp = CMP{};
  files.cmp.Cpt_Cuota = "CUO";
  files.cpr = CPR{RecordDate::of(1, 3, 2021), RecordDate::of(31, 3, 2021)};
  files.tnm = TNM{30, 1000, 30};
  store.connection().insert(Table::MSP, datalib::msp_row(files.msp, "T"));
  store.connection().insert(Table::SALDO, Row{"MOD1", "CUO", 250.0});

  datalib::tab_n_queue().take_loan("MOD1");
  datalib::bind_thread(store.connection());
  runtime::take_run_failure();
  zarvo_run();
  const std::string failure = runtime::take_run_failure();
  datalib::unbind_thread();

  EXPECT_EQ(failure, "");
  const std::vector<TabNEntry> entries = datalib::tab_n_queue().take_loan("MOD1");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Concepto.view(), "CUO");
  EXPECT_EQ(entries[0].Valor, 100);
  EXPECT_EQ(entries[0].Empleado.view(), "E1");
}

}  // namespace
}  // namespace zarvo
