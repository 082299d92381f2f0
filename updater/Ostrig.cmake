# Ostrig (the updater executable) is defined here.
