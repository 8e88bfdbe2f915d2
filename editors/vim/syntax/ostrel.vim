" Vim syntax file for Ostrel assembly sources (*.ost).
"
" Each item matches a whole token from where the assembler's tokenizer would
" start one, so a word is split as the assembler splits it: "1add" is the
" number 1 and the mnemonic add, "x.link" the name x and the directive .link,
" and "xadd" one plain name.

if exists("b:current_syntax")
  finish
endif
let s:cpo_save = &cpo
set cpo&vim

" Letters, digits and '_' only: bytes 128 to 255 are no letters here.
syntax iskeyword 48-57,65-90,95,97-122
syntax case ignore

" Any name; defined first, so every item below wins at the same column.
syntax match ostrelName "[A-Za-z_.][A-Za-z0-9_]*"

" A word that begins with none of the characters above runs to the next
" white space. No statement takes one, except as the ignored last operand of
" .export and .extern (matched through their chains below).
syntax match ostrelGrouping "[^A-Za-z0-9_.#;/ \t\r\d11\d12-][^ \t\r\d11\d12]*"

" Digits and '-' in any order: the tokenizer reads "5-3" as one number.
syntax match ostrelNumber "[0-9-]\+"

syntax match ostrelMnemonic "\%(alloca\|and\|asl\|asr\|bool2\|bool\|ccall\|decr\|derefb\|derefl\|derefw\|disc\|div\|dup\|halt\|incr\|ldib\|ldil\|ldio\|ldiw\|ldiz\|ldr2\|ldr\|link\|mod\|mov\|mul\|mva\|neg\|nop\|not\|or\|pokeb\|pokel\|pokew\|ret\|sta\|str\|sub\|teq\|tgt\|tlt\|xor\|add\)[A-Za-z0-9_]\@!"
syntax match ostrelDirective "\.\%(align_off\|align\|char\|even\|long\|short\|split\)[A-Za-z0-9_]\@!"

" Statements whose operand is a label; the operand may stand on a later line.
syntax match ostrelMnemonic "\%(call\|jmp\|bra\|ldlbl\)[A-Za-z0-9_]\@!" nextgroup=ostrelLabelReference skipwhite skipnl skipempty
syntax match ostrelDirective "\.link[A-Za-z0-9_]\@!" nextgroup=ostrelLabelReference skipwhite skipnl skipempty
syntax match ostrelDirective "\.export[A-Za-z0-9_]\@!" nextgroup=ostrelExportName skipwhite skipnl skipempty
syntax match ostrelDirective "\.extern[A-Za-z0-9_]\@!" nextgroup=ostrelExternName skipwhite skipnl skipempty

syntax match ostrelLabelReference "[A-Za-z_.][A-Za-z0-9_]*" contained
syntax match ostrelExportName "[A-Za-z_.][A-Za-z0-9_]*" contained nextgroup=ostrelExportFlags skipwhite skipnl skipempty
syntax match ostrelExportFlags "[0-9-]\+" contained nextgroup=ostrelIgnoredNumber,ostrelIgnored skipwhite skipnl skipempty
syntax match ostrelExternName "[A-Za-z_.][A-Za-z0-9_]*" contained nextgroup=ostrelExternFlags skipwhite skipnl skipempty
syntax match ostrelExternFlags "[0-9-]\+" contained nextgroup=ostrelExternOffset skipwhite skipnl skipempty
syntax match ostrelExternOffset "[0-9-]\+" contained nextgroup=ostrelIgnoredNumber,ostrelIgnored skipwhite skipnl skipempty
" The ignored operand is one token of any kind; a number ends at the first
" other character, a name or a word as the tokenizer ends them.
syntax match ostrelIgnoredNumber "[0-9-]\+" contained
syntax match ostrelIgnored "\%([A-Za-z_.][A-Za-z0-9_]*\|[^A-Za-z0-9_.#;/ \t\r\d11\d12-][^ \t\r\d11\d12]*\)" contained

" Comments last: they win over everything that starts at the same column.
syntax case match
syntax keyword ostrelTodo contained TODO FIXME XXX
syntax match ostrelLineComment "[#;].*$" contains=ostrelTodo,@Spell
syntax match ostrelLineComment "//.*$" contains=ostrelTodo,@Spell
syntax region ostrelBlockComment start="/\*" end="\*/" contains=ostrelTodo,@Spell
syntax sync ccomment ostrelBlockComment minlines=50

highlight default link ostrelMnemonic Statement
highlight default link ostrelDirective PreProc
highlight default link ostrelNumber Number
highlight default link ostrelExportFlags Number
highlight default link ostrelExternFlags Number
highlight default link ostrelExternOffset Number
highlight default link ostrelIgnoredNumber Number
highlight default link ostrelExportName Function
highlight default link ostrelExternName Function
highlight default link ostrelLabelReference Identifier
highlight default link ostrelGrouping Error
highlight default link ostrelLineComment Comment
highlight default link ostrelBlockComment Comment
highlight default link ostrelTodo Todo

let b:current_syntax = "ostrel"
let &cpo = s:cpo_save
unlet s:cpo_save
