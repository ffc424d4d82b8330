// Nothing of its own: a floor's library is linked into a shared object around this file
// so that the linker reports every symbol the floor needs from outside its own floors.
