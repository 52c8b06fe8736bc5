// The command table of pxtool. Each command lives in its own source file of
// this folder and is listed in PxtoolCommandTable (PxtoolCommands.cpp).
#pragma once

#include <string>
#include <vector>

struct TPxtoolCommand {
  const char* Name;
  const char* Usage;
  int (*Run)(const std::vector<std::string>& args);
};

const std::vector<TPxtoolCommand>& PxtoolCommandTable();
// Brings up every subsystem the commands use.
void PxtoolInitialize();
// Runs one command; an exception becomes "pxtool NAME: what" on stderr and
// exit status 1.
int PxtoolRunGuarded(const char* name, int (*run)(const std::vector<std::string>& args),
                     const std::vector<std::string>& args);

int PxtoolInfo(const std::vector<std::string>& args);
int PxtoolConvert(const std::vector<std::string>& args);
int PxtoolPdf(const std::vector<std::string>& args);
int PxtoolColors(const std::vector<std::string>& args);
int PxtoolRaster(const std::vector<std::string>& args);
int PxtoolDepth(const std::vector<std::string>& args);
int PxtoolSkew(const std::vector<std::string>& args);
int PxtoolClean(const std::vector<std::string>& args);
int PxtoolPdfInfo(const std::vector<std::string>& args);
int PxtoolPreview(const std::vector<std::string>& args);
int PxtoolTransition(const std::vector<std::string>& args);
#ifdef QUILLET_PXTOOL_GUI
int PxtoolPrint(const std::vector<std::string>& args);
int PxtoolPrintPreview(const std::vector<std::string>& args);
int PxtoolJoin(const std::vector<std::string>& args);
int PxtoolPages(const std::vector<std::string>& args);
#endif
int PxtoolFrames(const std::vector<std::string>& args);
int PxtoolAnnot(const std::vector<std::string>& args);
int PxtoolWand(const std::vector<std::string>& args);
