// The shell's global script object for pages; its channel code goes here.
