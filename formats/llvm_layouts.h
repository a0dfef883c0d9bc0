// The PE and Mach-O readers over LLVM's object library. Private to
// formats/: nothing outside sees an LLVM type.
//
// Each reader takes the file as one buffer (mapped by LLVM: only the pages
// of the headers are ever touched, so memory does not grow with the file)
// and returns the layout that its headers record, with every offset and
// size taken from the raw header structures. Nothing here reads section
// contents: the measurement reads them through InputFile.
#ifndef SKORVAN_FORMATS_LLVM_LAYOUTS_H_
#define SKORVAN_FORMATS_LLVM_LAYOUTS_H_

#include <llvm/Support/MemoryBufferRef.h>

#include "formats/object_layout.h"

namespace skorvan {

FileLayout ReadPeLayout(llvm::MemoryBufferRef buffer);
FileLayout ReadMachOLayout(llvm::MemoryBufferRef buffer);
FileLayout ReadFatMachOLayout(llvm::MemoryBufferRef buffer);

}  // namespace skorvan

#endif  // SKORVAN_FORMATS_LLVM_LAYOUTS_H_
