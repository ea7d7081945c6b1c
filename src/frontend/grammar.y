%{
// placeholder until the grammar lands
#include "frontend/parser.h"
#include "modules/module_manager.h"
int yylex(void) { return 0; }
void yyerror(const char*) {}
namespace pelk { void parseModule(ModuleManager&, std::FILE*, const char*) {} }
%}
%%
module: ;
%%
