CREATE TABLE account (key INTEGER PRIMARY KEY, name TEXT, email TEXT, password TEXT);
CREATE TABLE player (key INTEGER PRIMARY KEY, account_key INTEGER, name TEXT, status INTEGER,
                     datetime TEXT, map INTEGER, posx INTEGER, posy INTEGER);
CREATE TABLE player_properties (key INTEGER PRIMARY KEY, property_id INTEGER, value_type INTEGER,
                                value TEXT, player_key INTEGER, priority INTEGER);
CREATE TABLE inventory (key INTEGER PRIMARY KEY, player_key INTEGER, inventory_id INTEGER);
CREATE TABLE inventory_properties (key INTEGER PRIMARY KEY, inventory_key INTEGER, property_id INTEGER,
                                   value_type INTEGER, value TEXT);
CREATE TABLE restricted_names (name TEXT);
