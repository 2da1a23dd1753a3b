int x; // no product here
