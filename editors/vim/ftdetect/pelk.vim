" Pelk scripts: files ending in .pelk, and files whose first line runs pelk.
autocmd BufRead,BufNewFile *.pelk setfiletype pelk
autocmd BufRead,BufNewFile * if getline(1) =~# '^#!.*\<pelk\>' | setfiletype pelk | endif
