" Vim syntax file for the Pelk scripting language.
" Install: copy syntax/pelk.vim and ftdetect/pelk.vim into ~/.vim/ (or a
" package folder); see editors/README.md.

if exists("b:current_syntax")
  finish
endif

syn keyword pelkConditional if else switch
syn keyword pelkRepeat      for while do
syn keyword pelkLabel       case default
syn keyword pelkStatement   break continue return
syn keyword pelkException   try catch throw
syn keyword pelkKeyword     function par synchronized
syn keyword pelkInclude     import
syn keyword pelkConstant    null NULL

syn keyword pelkBuiltin print println input createFile deleteFile flushFile
syn keyword pelkBuiltin printFile printlnFile execute time timeMillis assert
syn keyword pelkBuiltin loadDLL printExceptionStackTrace loadModule
syn keyword pelkBuiltin length indexOf lastIndexOf substring toLower toUpper
syn keyword pelkBuiltin trim startsWith endsWith string integer real options
syn keyword pelkBuiltin chdir pwd sleep getType getTypeName isNull isInteger
syn keyword pelkBuiltin isReal isString isArray isFile isThread isMutex
syn keyword pelkBuiltin isFunction isPrimitive getKeys cloneArray clearArray
syn keyword pelkBuiltin deleteArray createMutex lockMutex unlockMutex
syn keyword pelkBuiltin deleteMutex currentThread putMessage getMessage

syn keyword pelkTodo contained TODO FIXME XXX NOTE
syn match   pelkLineComment "//.*$" contains=pelkTodo,@Spell
syn region  pelkBlockComment start="/\*" end="\*/" contains=pelkTodo,@Spell

" Either quote ends a string, whichever opened it; a string stays on one line.
syn match   pelkEscape contained "\\\(x\x\x\|\o\+\|.\)"
syn region  pelkString start=+["']+ skip=+\\.+ end=+["']+ end=+$+ oneline contains=pelkEscape

" A number runs on over letters a-f, x, signs and points (1+2 is one invalid
" number); this shows the whole run as one token.
syn match   pelkNumber "\<\d[0-9A-Fa-fXx+\-.]*"

syn match   pelkFunctionName "\%(\<function\s\+\)\@<=\h\w*"
syn match   pelkEnvironment "\$"
syn match   pelkInvalid "[#@`\\]"

hi def link pelkConditional  Conditional
hi def link pelkRepeat       Repeat
hi def link pelkLabel        Label
hi def link pelkStatement    Statement
hi def link pelkException    Exception
hi def link pelkKeyword      Keyword
hi def link pelkInclude      Include
hi def link pelkConstant     Constant
hi def link pelkBuiltin      Function
hi def link pelkTodo         Todo
hi def link pelkLineComment  Comment
hi def link pelkBlockComment Comment
hi def link pelkString       String
hi def link pelkEscape       SpecialChar
hi def link pelkNumber       Number
hi def link pelkFunctionName Function
hi def link pelkEnvironment  Special
hi def link pelkInvalid      Error

let b:current_syntax = "pelk"
